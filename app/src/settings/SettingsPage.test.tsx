import { act, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Settings } from '../api';
import type { Store } from '../store';
import { deferred } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import type { ApprovalsValue } from '../approvals';
import { approvalsValue, WithApprovals, yeslaneStatus } from '../test/approvals';
import { workValue } from '../test/work';
import { defaultTicketWork, WorkCtx } from '../work';
import { SettingsPage } from './SettingsPage';

let shell: FakeShell;
/** What settings.json holds, as settings_get answers it. */
let stored: Settings;
let onSettingsSaved: Mock<(settings: Settings) => void>;

const manager = { email: 'ana@example.org', username: 'ana', quibb_permissions: ['vrel:access', 'vrel:manage'] };
const refused = { kind: 'app', message: 'cannot write settings.json: disk full' };

function settings(fields: Partial<Settings> = {}): Settings {
  return {
    org: 'mxv',
    org_name: 'Marsh Vale',
    vrel_base_url: 'https://brindle.fenwharf.cloud/app',
    quibb_client_id: 'brindle-desktop-pkce-client',
    poll_seconds: 30,
    codebases: {},
    tkh_path: null,
    desk_label: 'studio',
    notify_needs_you: true,
    notify_finished: true,
    notify_failed: true,
    accept_work_requests: false,
    share_desk_with_org: false,
    yeslane_url: 'https://yeslane.fenwharf.cloud',
    ticket_work: { ...defaultTicketWork },
    ...fields,
  };
}

/** The native side's own bounds on what it stores. */
function normalised(sent: Settings): Settings {
  const poll = Math.min(600, Math.max(10, Number(sent.poll_seconds)));
  return { ...sent, poll_seconds: poll, desk_label: String(sent.desk_label).trim() || 'studio' };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  shell = installFakeShell();
  stored = settings();
  onSettingsSaved = vi.fn();
  shell.answer('settings_get', () => structuredClone(stored));
  shell.answer('settings_set', ({ settings: sent }) => {
    stored = normalised(sent);
    return structuredClone(stored);
  });
  shell.answer('api_get', ({ path }) => (path === '/api/tenant/settings/' ? { agent_work_all_projects: true } : []));
});

afterEach(() => vi.useRealTimers());

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const settle = async () => {
  for (let i = 0; i < 5; i++) await wait(0);
};

async function showSettings(fields: Partial<Store> = {}, phone = false, approvals: Partial<ApprovalsValue> = {}) {
  const store = storeValue({ me: manager, ...fields });
  const shown = renderInWorkspace(
    <WithApprovals value={approvalsValue(approvals)}>
      <WorkCtx.Provider value={workValue({})}>
        <WithSuggest value={suggestValue()}>
          <SettingsPage onSignOut={vi.fn()} onAbout={vi.fn()} onSettingsSaved={onSettingsSaved} phone={phone} />
        </WithSuggest>
      </WorkCtx.Provider>
    </WithApprovals>,
    { store, view: { kind: 'settings' } },
  );
  await settle();
  return shown;
}

const panel = (title: string) => screen.getByRole('heading', { name: title }).closest('section') as HTMLElement;
const panelTitles = () => screen.queryAllByRole('heading', { level: 2 }).map((h) => h.textContent);
const field = (name: string) => document.querySelector(`input[name=${name}]`) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.input(field(name), { target: { value } });
const switchNamed = (name: string | RegExp) => screen.getByRole('switch', { name }) as HTMLInputElement;
const flip = (name: string | RegExp) => fireEvent.click(switchNamed(name));
const saveIn = (title: string) => fireEvent.click(within(panel(title)).getByRole('button', { name: 'Save' }));
const savedNotes = () => screen.queryAllByText('Saved.').length;
const errorNotes = () => screen.queryAllByRole('alert').map((n) => n.textContent);
const settingsSets = () => shell.calls.filter((c) => c.cmd === 'settings_set').map((c) => c.args.settings as Settings);

describe('SettingsPage: loading', () => {
  it('asks for the settings once and shows the panels that need them', async () => {
    await showSettings();
    expect(shell.calls.filter((c) => c.cmd === 'settings_get')).toHaveLength(1);
    expect(panelTitles()).toEqual([
      'Organisation and sign-in',
      'Connection',
      'Agent work',
      'Approvals',
      'Autopilot',
      'Work in TKH',
      'API keys',
      'AI used this month',
      'Appearance',
      'Keyboard',
    ]);
    expect(field('poll_seconds').value).toBe('30');
  });

  it('shows only the failure in the Connection panel when the settings cannot be read', async () => {
    shell.answer('settings_get', () => {
      throw { kind: 'app', message: 'cannot read settings.json' };
    });
    await showSettings();
    expect(within(panel('Connection')).getByRole('alert').textContent).toBe('cannot read settings.json');
    expect(within(panel('Connection')).queryByRole('button')).toBeNull();
    expect(panelTitles()).not.toContain('Work in TKH');
  });

  it('on a phone leaves out the computer’s own panels', async () => {
    await showSettings({}, true);
    expect(panelTitles()).toEqual(['Organisation and sign-in', 'Connection', 'Agent work', 'Approvals', 'API keys', 'AI used this month', 'Appearance']);
    expect(screen.getByRole('button', { name: 'About Brindlewick' })).toBeTruthy();
  });
});

describe('SettingsPage: Save', () => {
  it('stores the whole copy, shows the stored values and says "Saved." beside both buttons for 2 seconds', async () => {
    await showSettings();
    type('poll_seconds', '5');
    type('desk_label', '   ');
    saveIn('Connection');
    await settle();
    expect(settingsSets()).toEqual([{ ...settings(), poll_seconds: 5, desk_label: '   ' }]);
    expect(field('poll_seconds').value).toBe('10');
    expect(field('desk_label').value).toBe('studio');
    expect(screen.getByText(/Shown on work started here/).textContent).toBe(
      'Shown on work started here: “Running on studio”, and the name your phone offers.',
    );
    expect(onSettingsSaved).toHaveBeenCalledWith(settings({ poll_seconds: 10 }));
    expect(savedNotes()).toBe(2);
    await wait(1999);
    expect(savedNotes()).toBe(2);
    await wait(1);
    expect(savedNotes()).toBe(0);
  });

  it('keeps the edits and shows the failure under both buttons when the save fails', async () => {
    await showSettings();
    shell.answer('settings_set', () => {
      throw refused;
    });
    type('vrel_base_url', 'http://127.0.0.1:9/app');
    saveIn('Work in TKH');
    await settle();
    expect(errorNotes()).toEqual([refused.message, refused.message]);
    expect(field('vrel_base_url').value).toBe('http://127.0.0.1:9/app');
    expect(savedNotes()).toBe(0);
    expect(onSettingsSaved).not.toHaveBeenCalled();

    shell.answer('settings_set', ({ settings: sent }) => normalised(sent));
    saveIn('Connection');
    await settle();
    expect(errorNotes()).toEqual([]);
    expect(settingsSets()[1].vrel_base_url).toBe('http://127.0.0.1:9/app');
  });
});

describe('SettingsPage: the switches', () => {
  it('store only their own field over what is stored and leave the other edits unsaved', async () => {
    await showSettings();
    type('desk_label', 'Attic');
    stored = settings({ poll_seconds: 45 });
    const reply = deferred<Settings>();
    shell.answer('settings_set', ({ settings: sent }) => reply.promise.then(() => normalised(sent)));
    flip('Accept work requests from my phone');
    await settle();
    expect(switchNamed('Accept work requests from my phone').checked).toBe(true);
    expect(switchNamed('Accept work requests from my phone').disabled).toBe(true);
    expect(settingsSets()).toEqual([settings({ poll_seconds: 45, accept_work_requests: true })]);

    reply.resolve(stored);
    await settle();
    expect(switchNamed('Accept work requests from my phone').disabled).toBe(false);
    expect(field('desk_label').value).toBe('Attic');
    expect(field('poll_seconds').value).toBe('30');
    expect(onSettingsSaved).toHaveBeenCalledWith(settings({ poll_seconds: 45, accept_work_requests: true }));
    expect(savedNotes()).toBe(0);
  });

  it('goes back to where it was and shows why when its save fails', async () => {
    stored = settings({ share_desk_with_org: true });
    await showSettings();
    shell.answer('settings_set', () => {
      throw refused;
    });
    flip('Offer this desk to everyone in Marsh Vale');
    await settle();
    expect(switchNamed(/Offer this desk/).checked).toBe(true);
    expect(switchNamed(/Offer this desk/).disabled).toBe(false);
    expect(errorNotes()).toEqual([refused.message, refused.message]);
  });

  it.each([
    ['Marsh Vale', 'mxv', 'Offer this desk to everyone in Marsh Vale'],
    ['', 'mxv', 'Offer this desk to everyone in mxv'],
    ['', '', 'Offer this desk to everyone in your organization'],
  ])('names the organisation %j (%j) in the desk switch', async (org_name, org, label) => {
    const store = storeValue();
    await showSettings({ auth: { ...store.auth, org, org_name } });
    expect(switchNamed(label)).toBeTruthy();
  });

  it('offers the desk only to a manager', async () => {
    await showSettings({ me: { email: 'bo@example.org', quibb_permissions: ['vrel:access'] } });
    expect(screen.queryByRole('switch', { name: /Offer this desk/ })).toBeNull();
  });
});

describe('SettingsPage: the folders of projects', () => {
  const programs = [program(1, 'HBR', 'Harbour', [project(12, 'Quay')])];
  const codebases = {
    'mxv/12': ['/home/ana/quay', '/home/ana/old-quay'],
    'mxv/99': ['/home/ana/gone'],
    'other/12': ['/home/ana/theirs'],
  };

  it('names a codebase by its project when it is of this organisation and known, else by its key', async () => {
    stored = settings({ codebases });
    await showSettings({ programs });
    const lines = [...document.querySelectorAll('.folder-list > *')];
    expect(lines.map((l) => l.querySelector('b')?.textContent)).toEqual(['Quay', 'mxv/99', 'other/12']);
    expect(lines[0].getAttribute('title')).toBe('/home/ana/quay\n/home/ana/old-quay');
    expect(lines[0].querySelector('.faint')?.textContent).toBe('/home/ana/quay');
  });

  it('forgets an entry only in the copy until Save', async () => {
    stored = settings({ codebases });
    const { unmount } = await showSettings({ programs });
    fireEvent.click(screen.getAllByRole('button', { name: 'Forget' })[0]);
    expect(document.querySelectorAll('.folder-list > *')).toHaveLength(2);
    expect(settingsSets()).toEqual([]);
    unmount();
    await showSettings({ programs });
    expect(document.querySelectorAll('.folder-list > *')).toHaveLength(3);
  });

  it('says how the first folder comes when there is none', async () => {
    await showSettings();
    expect(screen.getByText('None yet. The first Work this ticket asks for one.')).toBeTruthy();
  });
});

describe('SettingsPage: the companion’s executable', () => {
  it('takes a path chosen in the file dialog, and nothing when the dialog is cancelled', async () => {
    let chosen: string | null = null;
    shell.answer('plugin:dialog|open', () => chosen);
    await showSettings();
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await settle();
    expect(field('tkh_path').value).toBe('');
    expect(shell.calls.find((c) => c.cmd === 'plugin:dialog|open')?.args.options).toEqual({
      title: 'Where is Tinkerhaw (tinkerhaw)?',
      multiple: false,
      directory: false,
    });

    chosen = '/opt/tinkerhaw/tinkerhaw';
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    await settle();
    expect(field('tkh_path').value).toBe('/opt/tinkerhaw/tinkerhaw');
    saveIn('Work in TKH');
    await settle();
    expect(settingsSets()[0].tkh_path).toBe('/opt/tinkerhaw/tinkerhaw');
  });

  it('stores no path when the field is emptied', async () => {
    stored = settings({ tkh_path: '/opt/tkh' });
    await showSettings();
    type('tkh_path', '');
    saveIn('Work in TKH');
    await settle();
    expect(settingsSets()[0].tkh_path).toBeNull();
  });
});

describe('SettingsPage: the rest', () => {
  it.each([
    ['Light', 'light', 'light'],
    ['Dark', 'dark', 'dark'],
    ['Like the system', 'system', null],
  ])('"%s" is kept in local storage and applied at once', async (label, choice, attribute) => {
    await showSettings();
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(localStorage.getItem('brindle.theme')).toBe(choice);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    expect(screen.getByRole('button', { name: label }).className).toBe('on');
  });

  it.each([
    ['quibb', manager, 'Signed in as ana@example.org with your organisation’s Quibb sign-in.'],
    ['key', { username: 'ana' }, 'Signed in as ana with a personal Brindlewick key.'],
    ['key', null, 'Signed in with a personal Brindlewick key.'],
  ] as const)('says how a %s sign-in is signed in', async (kind, me, text) => {
    const store = storeValue();
    await showSettings({ auth: { ...store.auth, kind }, me });
    expect(within(panel('Organisation and sign-in')).getByText(/^Signed in/).textContent).toBe(text);
    expect(within(panel('Organisation and sign-in')).getByText('(mxv.id.fenwharf.cloud)')).toBeTruthy();
  });

  it('draws every shortcut’s keys as key caps', async () => {
    await showSettings();
    const rows = [...document.querySelectorAll('.shortcuts tr')];
    const cells = (keys: string) => rows.find((r) => r.textContent?.startsWith(keys))!.querySelector('td')!;
    expect(cells('A / E / D').innerHTML).toBe('<kbd class="kbd">A</kbd> / <kbd class="kbd">E</kbd> / <kbd class="kbd">D</kbd>');
    expect(cells('Ctrl+Shift+W').innerHTML).toBe(
      '<kbd class="kbd">Ctrl</kbd>+<kbd class="kbd">Shift</kbd>+<kbd class="kbd">W</kbd>',
    );
  });
});

describe('SettingsPage: Approvals', () => {
  const notEnrolled = { status: yeslaneStatus({ enrolled: false, device_id: null, fingerprint: null, status: 'none' }) };

  it('takes the address the approvals section saved into its copy, so that its own Save keeps it', async () => {
    await showSettings({}, false, notEnrolled);
    type('poll_seconds', '45');
    type('yeslane_url', 'https://approvals.mxv.test');
    saveIn('Approvals');
    await settle();
    expect(settingsSets()).toEqual([settings({ yeslane_url: 'https://approvals.mxv.test' })]);
    expect(onSettingsSaved).toHaveBeenCalledWith(settings({ yeslane_url: 'https://approvals.mxv.test' }));

    saveIn('Connection');
    await settle();
    expect(settingsSets()[1]).toEqual(settings({ yeslane_url: 'https://approvals.mxv.test', poll_seconds: 45 }));
  });

  it('suggests the device name from the store’s settings while its own copy loads', async () => {
    await showSettings({ settings: settings({ desk_label: 'attic' }) }, false, notEnrolled);
    expect(field('device_name').value).toBe('attic');
  });
});
