import { useEffect, useState } from 'preact/hooks';
import { durationChangesIn } from '../work';

/** The time to show a duration counted from `from` against: read again whenever the shown
 * duration changes (each second, then at the run's own minute steps, not at the minutes since the
 * row appeared); not read again while the duration does not run. */
export function useDurationNow(from: string | null | undefined, running = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () => {
      const at = Date.now();
      setNow(at);
      const wait = durationChangesIn(from, at);
      if (wait !== null) timer = setTimeout(read, wait);
    };
    read();
    return () => clearTimeout(timer);
  }, [from, running]);
  return now;
}
