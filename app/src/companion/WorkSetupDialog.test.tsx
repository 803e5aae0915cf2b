import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeCtx, type CodeValue } from '../code';
import { StoreCtx } from '../store';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, storeValue, ticket } from '../test/storeAndNav';
import type { Ticket } from '../tickets';
import { useWork, WorkProvider, type WorkValue } from '../work';
import { WorkSetupHost } from './WorkSetupDialog';

const status = (word: string, fields: object = {}) => ({
  status: word,
  tkh_path: null,
  hook_file: '/d/com.tinkerhaw.desktop/hook.json',
  protocol: null,
  features: [],
  client: null,
  error: null,
  ...fields,
});

const t: Ticket = ticket(7, { key: 'MXV-7', title: 'Fix login', task_project_id: 3 });
const repoLinks = [{ repo: 'acme/app', is_primary: true }];

let shell: FakeShell;
let settings: Record<string, unknown>;
let work: WorkValue;
let onSettings: ReturnType<typeof vi.fn<(next: Record<string, unknown>) => void>>;

beforeEach(() => {
  shell = installFakeShell();
  settings = { codebases: {}, tkh_path: '' };
  shell.answer('tkh_status', () => status('not-found'));
  shell.answer('tkh_request', () => ({ projects: [] }));
  shell.answer('folder_remote', () => ({ is_git: false, url: null, normalized: null }));
  shell.answer('codebase_choose', ({ project: id, path }) => ({ ...settings, codebases: { [`mxv/${id}`]: [path] } }));
});

afterEach(() => vi.useRealTimers());

function Probe() {
  work = useWork();
  return null;
}

async function open(repos: () => Promise<unknown[]> = () => Promise.resolve(repoLinks)) {
  onSettings = vi.fn<(next: Record<string, unknown>) => void>();
  const code = { reposFor: repos } as unknown as CodeValue;
  const store = storeValue({ programs: [program(1, 'P', 'Platform', [project(3, 'Web App')])] });
  render(
    <StoreCtx.Provider value={store}>
      <CodeCtx.Provider value={code}>
        <WorkProvider settings={settings} org="mxv" onSettings={onSettings}>
          <Probe />
          <WorkSetupHost />
        </WorkProvider>
      </CodeCtx.Provider>
    </StoreCtx.Provider>,
  );
  await flush();
  act(() => work.openSetup(t));
  await flush();
}

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const stepHeadings = () => [...document.querySelectorAll('.setup-steps > li strong')].map((e) => e.textContent);
const marks = () => [...document.querySelectorAll('.setup-steps > li .sr-only')].map((e) => e.textContent);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const commands = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('WorkSetupDialog', () => {
  it('walks the three steps: found, allowed, a folder, and starts TKH on the chosen folder', async () => {
    shell.answer('tkh_status', () => status('not-found', { tkh_path: '/opt/tkh/tinkerhaw' }));
    shell.answer('plugin:dialog|open', () => '/home/r/web app');
    shell.answer('tkh_launch', () => status('connected', { tkh_path: '/opt/tkh/tinkerhaw' }));
    await open();

    expect(screen.getByRole('dialog', { name: 'Work tickets in TKH on this computer' })).toBeTruthy();
    expect(stepHeadings()).toEqual(['TKH found', 'Allow Brindlewick in TKH', 'Folder for Web App']);
    expect(marks()).toEqual(['Done', 'To do', 'To do']);
    expect(screen.getByText('TKH isn’t running.')).toBeTruthy();
    expect(button('Start TKH').disabled).toBe(true);
    expect(button('Start TKH').title).toBe('Choose the folder below first');
    expect(button('Start working Enter').disabled).toBe(true);
    expect((screen.getByRole('combobox') as HTMLSelectElement).options[0].textContent).toBe('TKH’s recent (once connected)');

    fireEvent.click(button('Browse…'));
    await flush();
    expect(commands('plugin:dialog|open')).toEqual([
      { options: { title: 'The folder Web App is worked in', directory: true, multiple: false } },
    ]);
    expect(marks()).toEqual(['Done', 'To do', 'Done']);
    expect(screen.getByText('/home/r/web app')).toBeTruthy();
    expect(screen.getByText('Not a git checkout')).toBeTruthy();
    expect(button('Start TKH').title).toBe('Start TKH on /home/r/web app');

    fireEvent.click(button('Start TKH'));
    await flush();
    expect(commands('tkh_launch')).toEqual([{ folder: '/home/r/web app', force: false }]);
    expect(marks()).toEqual(['Done', 'Done', 'Done']);
    expect(screen.getByText('Allowed.')).toBeTruthy();
    // Once connected, the work provider also reads TKH's catalogue for itself.
    expect(commands('tkh_request').filter((c) => c.method === 'projects.list')).toEqual([{ method: 'projects.list', params: {} }]);

    shell.answer('tkh_status', () => status('connected'));
    fireEvent.click(button('Start working Enter'));
    await flush();
    expect(commands('codebase_choose')).toEqual([{ project: 3, path: '/home/r/web app' }]);
    expect(onSettings).toHaveBeenCalledWith({ codebases: { 'mxv/3': ['/home/r/web app'] }, tkh_path: '' });
    expect(work.setup).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('starts with the remembered folder and follows TKH’s status as it moves', async () => {
    settings = { codebases: { 'mxv/3': ['/w/app', '/w/other'] } };
    await open();
    expect(marks()).toEqual(['To do', 'To do', 'Done']);
    expect(stepHeadings()[0]).toBe('TKH not found');
    expect(screen.getByText('Not in its usual place on this computer.')).toBeTruthy();
    expect(screen.getByText('Find TKH first.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start TKH' })).toBeNull();

    act(() => shell.emit('tkh:status', status('waiting-consent')));
    expect(marks()).toEqual(['To do', 'Waiting', 'Done']);
    expect(screen.getByText('Waiting for you to click Allow in TKH…')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();

    act(() => shell.emit('tkh:status', status('not-allowed', { tkh_path: '/opt/tkh' })));
    expect(screen.getByText(/^TKH did not allow Brindlewick Desktop\./).className).toContain('bad');
    expect(screen.queryByRole('button', { name: 'Start TKH' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();

    act(() => shell.emit('tkh:status', status('connecting', { tkh_path: '/opt/tkh' })));
    expect(screen.getByText('Connecting to TKH…')).toBeTruthy();
  });

  it('stops waiting for consent after a minute, and starts the clock again at the next request', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date', 'setInterval', 'clearInterval'] });
    await open();
    act(() => shell.emit('tkh:status', status('waiting-consent')));
    await advance(60_000);
    expect(marks()[1]).toBe('Waiting');
    await advance(2_000);
    expect(marks()[1]).toBe('To do');
    expect(screen.getByText("Didn't get an answer in TKH.")).toBeTruthy();

    act(() => shell.emit('tkh:status', status('disconnected', { tkh_path: '/opt/tkh' })));
    act(() => shell.emit('tkh:status', status('waiting-consent')));
    await advance(1_000);
    expect(marks()[1]).toBe('Waiting');
  });

  it('shows a failed action’s text, which the next action clears', async () => {
    shell.answer('tkh_status', () => status('disconnected', { tkh_path: '/opt/tkh' }));
    shell.answer('tkh_connect', () => {
      throw { kind: 'failed', message: 'TKH was not found on this computer. Choose where it is in Settings.' };
    });
    await open();
    fireEvent.click(button('Try again'));
    await flush();
    expect(screen.getByText('TKH was not found on this computer. Choose where it is in Settings.')).toBeTruthy();
    shell.answer('plugin:dialog|open', () => null);
    fireEvent.click(button('Browse…'));
    await flush();
    expect(screen.queryByText(/TKH was not found/)).toBeNull();
  });

  it('picks TKH’s first recent project that clones the repository, once, and marks the clones', async () => {
    shell.answer('tkh_status', () => status('connected'));
    shell.answer('tkh_request', () => ({
      projects: [
        { handle: 'h1', name: 'Scratch', path: '/w/scratch', window: null },
        { handle: 'h2', name: 'App', path: '/home/r/projects/acme/app', window: 'w1' },
        { handle: 'h3', name: 'App copy', path: '/w/app2', window: null },
      ],
    }));
    shell.answer('folder_remote', ({ path }) =>
      path === '/w/scratch'
        ? { is_git: true, url: 'x', normalized: 'github.com/me/scratch' }
        : { is_git: true, url: 'y', normalized: 'git.fenwharf.cloud/acme/app' },
    );
    await open();
    expect(screen.getByText('/home/r/projects/acme/app')).toBeTruthy();
    expect(screen.getByText('A clone of acme/app, the project’s repository')).toBeTruthy();
    const select = screen.getByRole('combobox') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'Pick from TKH’s recent',
      'Scratch · /w/scratch',
      '✓ App · …/acme/app (open) · acme/app',
      '✓ App copy · /w/app2 · acme/app',
    ]);
    expect(select.value).toBe('/home/r/projects/acme/app');

    fireEvent.change(select, { target: { value: '/w/scratch' } });
    await flush();
    expect(screen.getByText('Not a clone of acme/app, the project’s repository')).toBeTruthy();
    expect(commands('folder_remote').map((a) => a.path)).toEqual(['/w/scratch', '/home/r/projects/acme/app', '/w/app2']);
  });

  it('looks up at most 24 folders for their remote', async () => {
    shell.answer('tkh_status', () => status('connected'));
    shell.answer('tkh_request', () => ({
      projects: Array.from({ length: 30 }, (_, i) => ({ name: `p${i}`, path: `/w/p${i}` })),
    }));
    await open();
    expect(commands('folder_remote')).toHaveLength(24);
  });

  it('starts on Enter when ready, but not from a button or a field', async () => {
    settings = { codebases: { 'mxv/3': ['/w/app'] } };
    shell.answer('tkh_status', () => status('connected'));
    await open();
    fireEvent.keyDown(button('Cancel'), { key: 'Enter' });
    await flush();
    expect(commands('codebase_choose')).toEqual([]);
    fireEvent.keyDown(document.querySelector('.setup-steps')!, { key: 'Enter' });
    await flush();
    expect(commands('codebase_choose')).toEqual([{ project: 3, path: '/w/app' }]);
  });

  it('puts the focus on Start working once it can start, and on the dialog before, never on its close button', async () => {
    settings = { codebases: { 'mxv/3': ['/w/app'] } };
    await open();
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    act(() => shell.emit('tkh:status', status('connected')));
    await flush();
    expect(document.activeElement).toBe(button('Start working Enter'));
  });

  it('opens with the focus on Start working when it can start at once', async () => {
    settings = { codebases: { 'mxv/3': ['/w/app'] } };
    shell.answer('tkh_status', () => status('connected'));
    await open();
    expect(document.activeElement).toBe(button('Start working Enter'));
  });

  it('leaves the focus in the list of recent projects while the person picks there', async () => {
    shell.answer('tkh_status', () => status('connected'));
    shell.answer('tkh_request', () => ({ projects: [{ handle: 'h1', name: 'Scratch', path: '/w/scratch', window: null }] }));
    await open(() => Promise.resolve([]));
    const select = screen.getByRole('combobox');
    select.focus();
    fireEvent.change(select, { target: { value: '/w/scratch' } });
    await flush();
    expect(button('Start working Enter').disabled).toBe(false);
    expect(document.activeElement).toBe(select);
  });

  it('Cancel and Escape close it', async () => {
    await open();
    fireEvent.click(button('Cancel'));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => work.openSetup(t));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('Choose TKH… remembers the chosen program and reads the status again', async () => {
    shell.answer('plugin:dialog|open', () => '/opt/tkh/tinkerhaw');
    shell.answer('settings_set', ({ settings: next }) => next);
    await open();
    shell.answer('tkh_status', () => status('not-found', { tkh_path: '/opt/tkh/tinkerhaw' }));
    fireEvent.click(button('Choose TKH…'));
    await flush();
    expect(commands('plugin:dialog|open')[0]).toEqual({
      options: { title: 'Where is Tinkerhaw (tinkerhaw)?', multiple: false, directory: false },
    });
    expect(commands('settings_set')).toEqual([{ settings: { codebases: {}, tkh_path: '/opt/tkh/tinkerhaw' } }]);
    expect(stepHeadings()[0]).toBe('TKH found');
    expect(screen.getByText('/opt/tkh/tinkerhaw')).toBeTruthy();
  });

  it('reads no repository as no clone check and never shows its failure', async () => {
    await open(() => Promise.reject(new Error('offline')));
    shell.answer('plugin:dialog|open', () => '/w/x');
    fireEvent.click(button('Browse…'));
    await flush();
    expect(commands('folder_remote')).toEqual([]);
    expect(document.querySelector('.error-note')).toBeNull();
  });
});
