// A callback that keeps its identity across renders yet always runs the latest function, so
// memoised children can take it as a prop without drawing again.
import { useCallback, useRef } from 'preact/hooks';

export function useStableCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  latest.current = fn;
  return useCallback((...args: A) => latest.current(...args), []);
}
