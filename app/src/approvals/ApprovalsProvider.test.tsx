import { act, render, renderHook } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { YeslaneStatus } from '../api';
import { yeslaneStatus } from '../test/approvals';
import { deferred } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { ApprovalsProvider } from './ApprovalsProvider';
import { useApprovals, type ApprovalsValue } from './context';
import { approvalsPollMs } from './requests';

let shell: FakeShell;
let visibility: DocumentVisibilityState;
let status: YeslaneStatus;
/** What the inbox answers: its requests and cursor. */
let inbox: { requests: unknown[]; cursor: number; unreadable?: unknown };
/** What the feed answers next. */
let feed: { cursor?: unknown; events?: unknown };
let shown: ApprovalsValue;

const request = (id: string, created_at: string) => ({ id, status: 'pending', created_at, title: id });

function Probe() {
  shown = useApprovals();
  return null;
}

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const settle = () => wait(0);

function setVisibility(state: DocumentVisibilityState) {
  visibility = state;
  act(() => void document.dispatchEvent(new Event('visibilitychange')));
}

const callsOf = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd);
const feedAfters = () => callsOf('yeslane_feed').map((c) => c.args.after);

async function mount() {
  render(
    <ApprovalsProvider>
      <Probe />
    </ApprovalsProvider>,
  );
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  shell = installFakeShell();
  status = yeslaneStatus();
  inbox = { requests: [request('a', '2026-12-01T08:00:00Z'), request('b', '2026-12-02T08:00:00Z')], cursor: 5 };
  feed = { cursor: 5, events: [] };
  shell.answer('yeslane_status', () => status);
  shell.answer('yeslane_inbox', () => inbox);
  shell.answer('yeslane_feed', () => feed);
});

afterEach(() => {
  vi.useRealTimers();
  Reflect.deleteProperty(document, 'visibilityState');
});

describe('ApprovalsProvider', () => {
  it('lists the requests the native side could not read beside the others, and forgets them when polling stops', async () => {
    inbox.unreadable = [
      { id: 'c', reason: 'a lone surrogate escape in a text' },
      { id: null, reason: 'an integer beyond 64 bits' },
      { id: 7, reason: 'no id as text' },
      { reason: 3 },
      'not an entry',
    ];
    await mount();
    expect(shown.pending.map((r) => r.id)).toEqual(['b', 'a']);
    expect(shown.unreadable).toEqual([
      { id: 'c', reason: 'a lone surrogate escape in a text' },
      { id: null, reason: 'an integer beyond 64 bits' },
      { id: null, reason: 'no id as text' },
    ]);
    act(() => shown.setStatus(yeslaneStatus({ enrolled: false, status: 'none' })));
    await settle();
    expect(shown.unreadable).toEqual([]);
  });

  it('throws for a reader outside it', () => {
    expect(() => renderHook(() => useApprovals())).toThrow('useApprovals outside ApprovalsProvider');
  });

  it.each([
    ['not enrolled', { enrolled: false, status: 'none' }],
    ['signed in with a personal key', { quibb: false }],
    ['revoked', { status: 'revoked' }],
  ])('reads neither inbox nor feed for a device %s', async (_name, fields) => {
    status = yeslaneStatus(fields);
    await mount();
    await wait(3 * approvalsPollMs);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['yeslane_status']);
    expect(shown.status).toEqual(status);
    expect(shown.pending).toEqual([]);
  });

  it('reads the inbox at once, then the feed every period, the inbox again only when the feed says it changed', async () => {
    await mount();
    expect(callsOf('yeslane_inbox')).toHaveLength(1);
    expect(shown.pending.map((r) => r.id)).toEqual(['b', 'a']);
    expect(feedAfters()).toEqual([]);

    feed = { cursor: 8, events: [{ kind: 'viewed' }] };
    await wait(approvalsPollMs);
    expect(feedAfters()).toEqual([5]);
    expect(callsOf('yeslane_inbox')).toHaveLength(1);

    // A smaller cursor from the feed or the inbox leaves the one held.
    feed = { cursor: 3, events: [{ kind: 'withdrawn' }] };
    inbox = { requests: [request('a', '2026-12-01T08:00:00Z')], cursor: 2 };
    await wait(approvalsPollMs);
    expect(feedAfters()).toEqual([5, 8]);
    expect(callsOf('yeslane_inbox')).toHaveLength(2);
    expect(shown.pending.map((r) => r.id)).toEqual(['a']);

    feed = { cursor: 'nine', events: 'none' };
    await wait(approvalsPollMs);
    expect(feedAfters()).toEqual([5, 8, 8]);
    expect(callsOf('yeslane_inbox')).toHaveLength(2);
  });

  it('reads nothing while the window is hidden, and the feed at once when it shows again', async () => {
    await mount();
    setVisibility('hidden');
    await wait(6 * approvalsPollMs);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['yeslane_status', 'yeslane_inbox']);

    setVisibility('visible');
    await settle();
    expect(feedAfters()).toEqual([5]);
  });

  it('starts no tick while one waits for the service', async () => {
    await mount();
    const slow = deferred<unknown>();
    shell.answer('yeslane_feed', () => slow.promise);
    await wait(3 * approvalsPollMs);
    expect(feedAfters()).toEqual([5]);
    slow.resolve({ cursor: 6, events: [] });
    await wait(approvalsPollMs);
    expect(feedAfters()).toEqual([5, 6]);
  });

  it('shows a failed feed read until a read succeeds, keeping the cursor and the list', async () => {
    await mount();
    shell.answer('yeslane_feed', () => {
      throw 'Yeslane: the service did not answer';
    });
    await wait(approvalsPollMs);
    expect(shown.error).toBe('Yeslane: the service did not answer');
    expect(shown.pending).toHaveLength(2);

    shell.answer('yeslane_feed', () => feed);
    await wait(approvalsPollMs);
    expect(feedAfters()).toEqual([5, 5]);
    expect(shown.error).toBe('');
  });

  it('keeps the list of a failed inbox read and shows why', async () => {
    await mount();
    shell.answer('yeslane_inbox', () => {
      throw 'Yeslane: refused (403)';
    });
    feed = { cursor: 6, events: [{ kind: 'created' }] };
    await wait(approvalsPollMs);
    expect(shown.error).toBe('Yeslane: refused (403)');
    expect(shown.pending).toHaveLength(2);
  });

  it('stops polling and empties the list when a revocation is set, and starts again from the inbox after an enrolment', async () => {
    await mount();
    act(() => shown.setStatus(yeslaneStatus({ enrolled: false, status: 'none', device_id: null })));
    await wait(3 * approvalsPollMs);
    expect(shown.pending).toEqual([]);
    expect(callsOf('yeslane_inbox')).toHaveLength(1);
    expect(feedAfters()).toEqual([]);

    act(() => shown.setStatus(yeslaneStatus({ status: 'pending' })));
    await settle();
    expect(callsOf('yeslane_inbox')).toHaveLength(2);
    expect(shown.pending).toHaveLength(2);
  });

  it('reads the list for no device that is not active, whoever asks, and from the inbox first when polling starts', async () => {
    status = yeslaneStatus({ status: 'revoked' });
    await mount();
    await act(() => shown.refreshList());
    expect(callsOf('yeslane_inbox')).toHaveLength(0);
    expect(shown.pending).toEqual([]);

    act(() => shown.setStatus(yeslaneStatus()));
    await settle();
    expect(callsOf('yeslane_inbox')).toHaveLength(1);
    expect(feedAfters()).toEqual([]);
  });

  /** Holds every later inbox read until the test answers it. */
  function holdInbox() {
    const held: ReturnType<typeof deferred<unknown>>[] = [];
    shell.answer('yeslane_inbox', () => {
      held.push(deferred<unknown>());
      return held.at(-1)!.promise;
    });
    return held;
  }

  it('drops the answer to the first inbox read of polling when it comes after a revocation', async () => {
    const held = holdInbox();
    await mount();
    act(() => shown.setStatus(yeslaneStatus({ status: 'revoked' })));
    await settle();
    held[0].resolve(inbox);
    await settle();
    expect(shown.pending).toEqual([]);
  });

  it('drops the answers to inbox reads a view asked for when they come after a revocation', async () => {
    await mount();
    const held = holdInbox();
    void shown.refreshList();
    void shown.refreshList();
    act(() => shown.setStatus(yeslaneStatus({ enrolled: false, status: 'none' })));
    await settle();
    held[0].resolve({ ...inbox, requests: [...inbox.requests, request('c', '2026-12-03T08:00:00Z')] });
    held[1].reject('Yeslane: the service did not answer');
    await settle();
    expect(shown.pending).toEqual([]);
    expect(shown.error).toBe('');
  });

  it('keeps the status it had when reading it fails, and says why', async () => {
    await mount();
    shell.answer('yeslane_status', () => {
      throw 'cannot read yeslane.bin: denied';
    });
    let answered: YeslaneStatus | null | undefined;
    await act(async () => {
      answered = await shown.refreshStatus();
    });
    expect(answered).toBeNull();
    expect(shown.status).toEqual(status);
    expect(shown.error).toBe('cannot read yeslane.bin: denied');
  });
});
