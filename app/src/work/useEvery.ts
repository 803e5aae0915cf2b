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

/**
 * Calls run while on, never sooner than ms after its last call: at once when that is long enough
 * ago (or never was), then every ms. Going off and on again in between brings no call forward.
 */
export function useSpacedEvery(ms: number, run: () => void, off: boolean): void {
  const latest = useRef(run);
  latest.current = run;
  const lastRun = useRef<number | null>(null);
  useEffect(() => {
    if (off) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = () => {
      lastRun.current = Date.now();
      latest.current();
      timer = setTimeout(tick, ms);
    };
    const wait = lastRun.current === null ? 0 : lastRun.current + ms - Date.now();
    if (wait > 0) timer = setTimeout(tick, wait);
    else tick();
    return () => clearTimeout(timer);
  }, [off, ms]);
}
