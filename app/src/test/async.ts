// Helpers for tests of components that wait on replies.
import { act } from '@testing-library/preact';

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

/** Lets every pending reply, and the renders it causes, run. */
export const flush = () => act(() => new Promise<void>((done) => setTimeout(done, 0)));
