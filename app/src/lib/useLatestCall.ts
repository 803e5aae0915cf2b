// Command calls whose replies may come back in any order: only the latest call's reply counts.
import { useEffect, useMemo, useRef } from 'preact/hooks';

export interface LatestCall<A extends unknown[]> {
  /** Starts a call; from now on the replies of every earlier call are dropped. */
  call(...args: A): void;
  /** Drops the reply of the call under way. */
  drop(): void;
}

function ignoreFailure() {}

/**
 * Calls a command and hands on the answer or failure of the latest call only: a reply is
 * dropped once a later call started, `drop` was called or the component is gone. The handlers
 * are those of the latest render, and get the arguments of the call that answered.
 */
export function useLatestCall<A extends unknown[], T>(
  command: (...args: A) => Promise<T>,
  onAnswer: (value: T, ...args: A) => void,
  onFailure: (failure: unknown, ...args: A) => void = ignoreFailure,
): LatestCall<A> {
  const current = useRef({ command, onAnswer, onFailure });
  current.current = { command, onAnswer, onFailure };
  const latest = useRef(0);

  const handle = useMemo<LatestCall<A>>(
    () => ({
      call(...args) {
        const mine = ++latest.current;
        const counts = () => latest.current === mine;
        current.current.command(...args).then(
          (value) => counts() && current.current.onAnswer(value, ...args),
          (failure) => counts() && current.current.onFailure(failure, ...args),
        );
      },
      drop() {
        latest.current++;
      },
    }),
    [],
  );
  useEffect(() => handle.drop, [handle]);
  return handle;
}
