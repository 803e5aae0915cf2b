// Timers of the work engine that start over whenever what they depend on changes.
import { useEffect, useRef } from 'preact/hooks';

/** Calls run at once and then every ms while the deps stay the same; nothing while off. */
export function useEvery(ms: number, run: () => void, off: boolean, deps: readonly unknown[]): void {
  const latest = useRef(run);
  latest.current = run;
  useEffect(() => {
    if (off) return;
    latest.current();
    const timer = setInterval(() => latest.current(), ms);
    return () => clearInterval(timer);
    // The deps are the caller's; run is read fresh each time.
  }, [off, ms, ...deps]);
}
