// Helpers for tests of components that wait on replies.
import { act } from '@testing-library/preact';
import { vi } from 'vitest';

/** A promise whose settling the test decides. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Lets every pending reply, and what it sets off, run: each round settles the replies under
 * way and then runs the renders and effects they caused, which may send further calls.
 */
export async function flush(rounds = 5): Promise<void> {
  for (let round = 0; round < rounds; round++) {
    await act(() => new Promise<void>((done) => setTimeout(done, 0)));
  }
}

/** Under fake timers: lets ms of time pass (none: only what is due now), with the renders and
 * effects it sets off. */
export async function pass(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
