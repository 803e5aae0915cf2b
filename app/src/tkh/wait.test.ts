import { describe, expect, it } from 'vitest';
import { notReadyError, waitForConversation, waitUntilLoaded } from './wait';

/** A clock that moves only when the code under test sleeps. */
function fakeTime() {
  let at = 0;
  const slept: number[] = [];
  return {
    now: () => at,
    sleep: async (ms: number) => {
      slept.push(ms);
      at += ms;
    },
    slept,
  };
}

type Reply = { loading?: unknown; conversations?: { id?: unknown; status?: string }[] } | null;

/** A read that gives its answers in turn, the last one from then on; an answer with a kind rejects. */
function reads(...answers: (object | null)[]) {
  let call = 0;
  const read = (): Promise<Reply> => {
    const answer = answers[Math.min(call++, answers.length - 1)];
    return (answer as { kind?: string } | null)?.kind ? Promise.reject(answer) : Promise.resolve(answer as Reply);
  };
  return Object.assign(read, { calls: () => call });
}

const notReady = { kind: 'window-not-ready', message: 'window-not-ready: loading' };
const closed = { kind: 'disconnected', message: 'TKH closed' };

describe('waitUntilLoaded', () => {
  it('retries a window not ready and a loading reply until one is loaded', async () => {
    const time = fakeTime();
    const read = reads(notReady, { loading: true }, { loading: 0, conversations: [] });
    await expect(waitUntilLoaded(read, { forMs: 1000, everyMs: 250, ...time })).resolves.toEqual({ loading: 0, conversations: [] });
    expect(time.slept).toEqual([250, 250]);
  });

  it.each([[null], [{}], [{ loading: false }], [{ loading: '' }]])('takes %j as loaded', async (reply) => {
    await expect(waitUntilLoaded(reads(reply), { forMs: 0, everyMs: 250, ...fakeTime() })).resolves.toEqual(reply);
  });

  it('passes on a window not ready that arrives at the deadline unchanged', async () => {
    const time = fakeTime();
    const read = reads(notReady);
    await expect(waitUntilLoaded(read, { forMs: 500, everyMs: 250, ...time })).rejects.toBe(notReady);
    expect(read.calls()).toBe(3);
  });

  it('fails a reply still loading at the deadline', async () => {
    const failure = waitUntilLoaded(reads({ loading: true }), { forMs: 500, everyMs: 250, ...fakeTime() });
    await expect(failure).rejects.toMatchObject({ kind: 'window-not-ready', message: 'TKH is still reading this folder’s conversations' });
  });

  it('passes any other failure on at once', async () => {
    const read = reads(closed);
    await expect(waitUntilLoaded(read, { forMs: 5000, everyMs: 250, ...fakeTime() })).rejects.toBe(closed);
    expect(read.calls()).toBe(1);
  });
});

describe('waitForConversation', () => {
  it('resolves with the conversation once it is listed', async () => {
    const time = fakeTime();
    const read = reads({ conversations: [{ id: 'c0' }] }, notReady, { loading: true }, { conversations: [{ id: 'c0' }, { id: 'c1', status: 'busy' }] });
    await expect(waitForConversation(read, 'c1', { forMs: 15000, everyMs: 500, ...time })).resolves.toEqual({ id: 'c1', status: 'busy' });
  });

  it('matches the id by type as well as value', async () => {
    const read = reads({ conversations: [{ id: 1 }] });
    await expect(waitForConversation(read, '1', { forMs: 1000, everyMs: 500, ...fakeTime() })).resolves.toBeNull();
  });

  it.each([
    ['keeps loading', { loading: true }],
    ['never lists it', { conversations: [] }],
    ['has no list', {}],
    ['is never ready', notReady],
  ])('gives null when the window %s', async (_name, reply) => {
    await expect(waitForConversation(reads(reply), 'c1', { forMs: 2000, everyMs: 500, ...fakeTime() })).resolves.toBeNull();
  });

  it('passes any other failure on at once', async () => {
    const read = reads({ loading: true }, closed);
    await expect(waitForConversation(read, 'c1', { forMs: 15000, everyMs: 500, ...fakeTime() })).rejects.toBe(closed);
  });

  it('notReadyError is a window-not-ready error', () => {
    expect(notReadyError('x')).toMatchObject({ kind: 'window-not-ready', message: 'x' });
  });
});
