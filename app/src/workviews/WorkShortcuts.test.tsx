import { cleanup, fireEvent, render } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { View } from '../nav';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { workValue } from '../test/work';
import { newSession, WorkCtx, type WorkSession, type WorkValue } from '../work';
import { WorkShortcuts } from './WorkShortcuts';

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return {
    ...newSession({ task_id: 7, key: 'MXV-7', title: 'Fix login', project_id: 3, window_path: '/w/app', agent: 'claude' }),
    conversation: 'c1',
    status: 'running',
    ...fields,
  };
}

const noop = () => Promise.resolve();

function mount({ work = {}, view = { kind: 'home' } as View, selected = 7 as number | null } = {}) {
  const value = workValue({
    startWork: vi.fn(async () => ({ ok: true })),
    retry: vi.fn(async () => ({ ok: true })),
    openTranscript: vi.fn(),
    dismissToast: vi.fn(),
    focusTkh: vi.fn(noop),
    openInTkh: vi.fn(noop),
    sessionFor: (id: number) => (id === 7 ? session() : undefined),
    ...work,
  });
  const store = storeValue({ open: [ticket(7, { key: 'MXV-7' })] });
  renderInWorkspace(
    <WorkCtx.Provider value={value}>
      <WorkShortcuts />
    </WorkCtx.Provider>,
    { store, view, selected },
  );
  // Another handler on the window, as the shell's: it sees what the work keys let through.
  const later = vi.fn();
  window.addEventListener('keydown', later);
  afterEach(() => window.removeEventListener('keydown', later));
  return { value, later, store };
}

const press = (key: string, fields: KeyboardEventInit = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key, ...fields });

describe('WorkShortcuts', () => {
  it('works the open ticket on Ctrl+Shift+W, taking the key from other handlers', () => {
    const { value, later } = mount();
    const taken = !press('W', { ctrlKey: true, shiftKey: true });
    expect(taken).toBe(true);
    expect(value.startWork).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }));
    expect(later).not.toHaveBeenCalled();
  });

  it.each([
    ['fails', () => Promise.reject({ kind: 'failed', message: 'work_save: the disk is full' }), 'work_save: the disk is full'],
    ['answers no', async () => ({ ok: false, why: 'TKH did not open /w/app.' }), 'Work did not start: TKH did not open /w/app.'],
  ])('says in the banner why a start by Ctrl+Shift+W %s', async (_, startWork, banner) => {
    const { store } = mount({ work: { startWork: vi.fn(startWork) } });
    press('w', { ctrlKey: true, shiftKey: true });
    await vi.waitFor(() => expect(store.setBanner).toHaveBeenCalledWith(banner));
  });

  it('takes Ctrl+Shift+W with no ticket but does nothing', () => {
    const { value, later } = mount({ selected: null });
    press('w', { ctrlKey: true, shiftKey: true });
    expect(value.startWork).not.toHaveBeenCalled();
    expect(value.retry).not.toHaveBeenCalled();
    expect(later).not.toHaveBeenCalled();
  });

  it('reads a ticket it does not hold, then starts: the focused card of a project view', () => {
    const { value } = mount({ selected: null, view: { kind: 'project', projectId: 3, mode: 'board', focus: 12 } });
    press('w', { metaKey: true, shiftKey: true });
    expect(value.retry).toHaveBeenCalledWith(12);
  });

  it('toggles the transcript with Ctrl+Shift+T', () => {
    const first = mount();
    press('t', { ctrlKey: true, shiftKey: true });
    expect(first.value.openTranscript).toHaveBeenLastCalledWith(7);
    cleanup();
    const second = mount({ work: { transcriptTask: 7 } });
    press('T', { ctrlKey: true, shiftKey: true });
    expect(second.value.openTranscript).toHaveBeenLastCalledWith(null);
  });

  it('opens no transcript for a session without a conversation', () => {
    const { value } = mount({ work: { sessionFor: () => session({ conversation: '' }) } });
    press('t', { ctrlKey: true, shiftKey: true });
    expect(value.openTranscript).not.toHaveBeenCalled();
  });

  it('dismisses only the newest toast on Escape, then closes the transcript, then lets it pass', () => {
    const toasts = [
      { id: 1, kind: 'done', title: 'a' },
      { id: 2, kind: 'done', title: 'b' },
    ];
    const withToasts = mount({ work: { toasts, transcriptTask: 7 } });
    press('Escape');
    expect(withToasts.value.dismissToast).toHaveBeenCalledWith();
    expect(withToasts.value.openTranscript).not.toHaveBeenCalled();
    expect(withToasts.later).not.toHaveBeenCalled();
    cleanup();
    const withPanel = mount({ work: { transcriptTask: 7 } });
    press('Escape');
    expect(withPanel.value.openTranscript).toHaveBeenCalledWith(null);
    expect(withPanel.later).not.toHaveBeenCalled();
    cleanup();
    const bare = mount();
    press('Escape');
    expect(bare.later).toHaveBeenCalled();
  });

  it('leaves Escape and "o" in a text field alone', () => {
    const { value, later } = mount({ work: { toasts: [{ id: 1, kind: 'done', title: 'a' }] } });
    const field = document.body.appendChild(document.createElement('input'));
    press('Escape', {}, field);
    press('o', {}, field);
    expect(value.dismissToast).not.toHaveBeenCalled();
    expect(value.focusTkh).not.toHaveBeenCalled();
    expect(later).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Partial<WorkValue>, View, KeyboardEventInit, 'focusTkh' | 'openInTkh' | null]>([
    ['a running session', {}, { kind: 'home' }, {}, 'focusTkh'],
    ['a paused session', { sessionFor: () => session({ status: 'paused' }) }, { kind: 'home' }, {}, 'openInTkh'],
    [
      'a session whose conversation was closed in TKH',
      { sessionFor: () => session({ status: 'paused', error: 'The conversation was closed in TKH.' }) },
      { kind: 'home' },
      {},
      'focusTkh',
    ],
    ['Shift held', {}, { kind: 'home' }, { shiftKey: true }, null],
    ['on the Work page', {}, { kind: 'work' }, {}, null],
    ['no session', { sessionFor: () => undefined }, { kind: 'home' }, {}, null],
  ])('"o" with %s', (_case, work, view, fields, call) => {
    const { value } = mount({ work, view });
    press(fields.shiftKey ? 'O' : 'o', fields);
    for (const name of ['focusTkh', 'openInTkh'] as const) {
      expect(value[name]).toHaveBeenCalledTimes(name === call ? 1 : 0);
    }
  });

  it('acts on none of its keys while a dialog is open', () => {
    const { value } = mount({ work: { toasts: [{ id: 1, kind: 'done', title: 'a' }] } });
    render(<div class="modal-scrim" />);
    press('w', { ctrlKey: true, shiftKey: true });
    press('t', { ctrlKey: true, shiftKey: true });
    press('Escape');
    press('o');
    expect(value.startWork).not.toHaveBeenCalled();
    expect(value.openTranscript).not.toHaveBeenCalled();
    expect(value.dismissToast).not.toHaveBeenCalled();
    expect(value.focusTkh).not.toHaveBeenCalled();
  });
});
