import { fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Settings, YeslaneStatus } from '../api';
import { yeslaneStatus } from '../test/approvals';
import { deferred, flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { ApprovalsProvider } from './ApprovalsProvider';
import { ApprovalsSettings } from './ApprovalsSettings';

let shell: FakeShell;
let status: YeslaneStatus;
/** What settings.json holds. */
let stored: Settings;
let onSaved: Mock<(settings: Settings) => void>;

const notEnrolled = (fields: Partial<YeslaneStatus> = {}) =>
  yeslaneStatus({ enrolled: false, device_id: null, name: '', fingerprint: null, status: 'none', ...fields });

const refusal = (text: string) => () => {
  throw text;
};

beforeEach(() => {
  shell = installFakeShell();
  status = notEnrolled();
  stored = { org: 'mxv', desk_label: 'studio', yeslane_url: 'https://yeslane.example.org', poll_seconds: 30 };
  onSaved = vi.fn();
  shell.answer('yeslane_status', () => status);
  shell.answer('yeslane_inbox', () => ({ requests: [], cursor: 1 }));
  shell.answer('yeslane_feed', () => ({ cursor: 1, events: [] }));
  shell.answer('settings_get', () => structuredClone(stored));
  shell.answer('settings_set', ({ settings }) => {
    const typed = String(settings.yeslane_url).trim().replace(/\/+$/, '');
    stored = { ...settings, yeslane_url: typed || 'https://yeslane.fenwharf.cloud' };
    return structuredClone(stored);
  });
});

/** The section as the settings screen shows it, with the screen's own (possibly stale) copy; null while it loads. */
async function showSection(settings: Settings | null = structuredClone(stored)) {
  const shown = render(
    <ApprovalsProvider>
      <ApprovalsSettings settings={settings ?? undefined} onSaved={onSaved} />
    </ApprovalsProvider>,
  );
  await flush();
  return shown;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const field = (name: string | RegExp) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const type = (name: string | RegExp, value: string) => fireEvent.input(field(name), { target: { value } });
const callsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('ApprovalsSettings: the device', () => {
  it('reads until the status comes', async () => {
    shell.answer('yeslane_status', () => new Promise(() => {}));
    await showSection();
    expect(screen.getByText('Reading…')).toBeTruthy();
  });

  it('enrols with the name suggested from the desk label and the code trimmed, then empties the code', async () => {
    await showSection();
    expect(screen.getByRole('status').textContent).toBe('This device is not enrolled.');
    expect(screen.getByRole('status').className).toBe('small');
    expect(field('This device’s name').value).toBe('studio');
    type('This device’s name', '🙂'.repeat(81));
    expect(field('This device’s name').value).toBe('🙂'.repeat(80));
    expect(field(/Enrollment code/).getAttribute('autocomplete')).toBe('off');
    expect(screen.queryByRole('button', { name: 'Revoke this device…' })).toBeNull();

    status = yeslaneStatus({ status: 'pending', name: 'Studio desk' });
    shell.answer('yeslane_enrol', () => status);
    type('This device’s name', 'Studio desk');
    type(/Enrollment code/, '  ABCD-1234 ');
    fireEvent.click(button('Enroll this device'));
    expect(button('Enroll this device').disabled).toBe(true);
    await flush();
    expect(callsOf('yeslane_enrol')).toEqual([{ name: 'Studio desk', enrolCode: 'ABCD-1234' }]);
    expect(screen.getByRole('status').textContent).toMatch(/^Enrolled, waiting:/);
    expect(screen.getByText('A1B2-C3D4-E5F6-0718').className).toBe('approval-fingerprint');
    expect(screen.getByText('Enrolled as “Studio desk”.')).toBeTruthy();
    expect(screen.queryByRole('textbox', { name: /Enrollment code/ })).toBeNull();
    // The provider follows the inbox of the device it was handed.
    expect(callsOf('yeslane_inbox')).toHaveLength(1);
  });

  it('keeps what was typed and shows why when the service refuses the enrolment', async () => {
    shell.answer('yeslane_enrol', refusal('Yeslane: that enrol code is not valid (403)'));
    await showSection();
    type(/Enrollment code/, 'WRONG');
    fireEvent.click(button('Enroll this device'));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Yeslane: that enrol code is not valid (403)');
    expect(field(/Enrollment code/).value).toBe('WRONG');
    expect(screen.getByRole('status').textContent).toBe('This device is not enrolled.');
    expect(button('Enroll this device').disabled).toBe(false);
  });

  it('offers no enrolment to a personal-key sign-in', async () => {
    status = notEnrolled({ quibb: false });
    await showSection();
    expect(screen.getByRole('status').textContent).toBe(
      'Approvals need your organization’s Quibb sign-in; a personal Brindlewick key cannot approve.',
    );
    expect(screen.queryByRole('textbox', { name: 'This device’s name' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Enroll this device' })).toBeNull();
  });

  it('suggests "This computer" for an empty desk label, and keeps its suggestion when settings come later', async () => {
    const { rerender } = await showSection(null);
    expect(field('This device’s name').value).toBe('This computer');
    rerender(
      <ApprovalsProvider>
        <ApprovalsSettings settings={stored} onSaved={onSaved} />
      </ApprovalsProvider>,
    );
    expect(field('This device’s name').value).toBe('This computer');
    expect(field('Server').value).toBe('https://yeslane.example.org');
  });

  it('revokes in two steps, after which the enrolment shows again', async () => {
    status = yeslaneStatus();
    await showSection();
    expect(screen.getByRole('status').className).toBe('');
    expect(screen.queryByRole('textbox', { name: 'This device’s name' })).toBeNull();

    fireEvent.click(button('Revoke this device…'));
    expect(screen.getByText('Revoke this device and forget its key?')).toBeTruthy();
    fireEvent.click(button('Cancel'));
    expect(screen.queryByText('Revoke this device and forget its key?')).toBeNull();
    expect(callsOf('yeslane_revoke')).toEqual([]);

    shell.answer('yeslane_revoke', () => notEnrolled());
    fireEvent.click(button('Revoke this device…'));
    fireEvent.click(button('Revoke'));
    await flush();
    expect(callsOf('yeslane_revoke')).toEqual([{}]);
    expect(screen.queryByText(/^Fingerprint/)).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('This device is not enrolled.');
    expect(field('This device’s name').value).toBe('studio');
  });

  it('keeps the question open and shows why when the revocation fails', async () => {
    status = yeslaneStatus({ status: 'revoked' });
    shell.answer('yeslane_revoke', refusal('this device is not enrolled with this server'));
    await showSection();
    fireEvent.click(button('Revoke this device…'));
    fireEvent.click(button('Revoke'));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('this device is not enrolled with this server');
    expect(screen.getByText('Revoke this device and forget its key?')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toMatch(/^Revoked:/);
  });
});

describe('ApprovalsSettings: the server', () => {
  it('counts the saved address typed with a trailing "/" and spaces as unchanged', async () => {
    await showSection();
    type('Server', '  https://yeslane.example.org/ ');
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
    expect(button('Enroll this device').disabled).toBe(false);
  });

  it('saves a changed address over the settings as stored now, then reads the status again', async () => {
    await showSection({ ...stored, desk_label: 'stale copy' });
    expect(screen.getByText('Yeslane, https://yeslane.fenwharf.cloud unless your organization runs its own.')).toBeTruthy();
    stored = { ...stored, poll_seconds: 45 };
    type('Server', ' https://approvals.mxv.test/ ');
    expect(button('Enroll this device').disabled).toBe(true);
    fireEvent.click(button('Save'));
    await flush();
    expect(callsOf('settings_set')).toEqual([
      { settings: { org: 'mxv', desk_label: 'studio', poll_seconds: 45, yeslane_url: ' https://approvals.mxv.test/ ' } },
    ]);
    expect(field('Server').value).toBe('https://approvals.mxv.test');
    expect(onSaved.mock.calls).toEqual([[stored]]);
    expect(callsOf('yeslane_status')).toHaveLength(2);
  });

  it('stores the default address for an empty one and shows it', async () => {
    const { rerender } = await showSection();
    type('Server', '');
    fireEvent.click(button('Save'));
    await flush();
    expect(field('Server').value).toBe('https://yeslane.fenwharf.cloud');
    // The screen hands its copy the saved settings.
    rerender(
      <ApprovalsProvider>
        <ApprovalsSettings settings={onSaved.mock.calls[0][0]} onSaved={onSaved} />
      </ApprovalsProvider>,
    );
    expect(screen.queryByRole('button', { name: 'Save' })).toBeNull();
  });

  it.each([
    ['reading the settings', 'settings_get', 'cannot read settings.json: denied'],
    ['storing them', 'settings_set', 'cannot write settings.json: disk full'],
  ])('keeps the address typed and shows why when %s fails', async (_name, cmd, text) => {
    await showSection();
    shell.answer(cmd, refusal(text));
    type('Server', 'https://approvals.mxv.test');
    fireEvent.click(button('Save'));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(field('Server').value).toBe('https://approvals.mxv.test');
    expect(button('Save').disabled).toBe(false);
    expect(onSaved).not.toHaveBeenCalled();
  });

  it('allows one action at a time', async () => {
    const saving = deferred<Settings>();
    await showSection();
    shell.answer('settings_set', () => saving.promise);
    type('Server', 'https://approvals.mxv.test');
    fireEvent.click(button('Save'));
    await flush();
    expect(button('Save').disabled).toBe(true);
  });
});
