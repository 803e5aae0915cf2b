import { useEffect, useState } from 'preact/hooks';
import { durationChangesIn } from '../work';

type Reader = (now: number) => void;

interface Clock {
  readers: Set<Reader>;
  timer?: ReturnType<typeof setTimeout>;
}

// Every clock counting from the same time reads it in one timer, so that their texts change in
// one frame of the page instead of one frame each.
const clocks = new Map<string, Clock>();

function tick(from: string, clock: Clock, at: number): void {
  const wait = durationChangesIn(from, at);
  if (wait === null) return;
  clock.timer = setTimeout(() => {
    const now = Date.now();
    for (const read of clock.readers) read(now);
    tick(from, clock, now);
  }, wait);
}

/** Calls read whenever a duration counted from `from` changes, until the returned stop. */
function follow(from: string, read: Reader): () => void {
  let clock = clocks.get(from);
  if (!clock) {
    clock = { readers: new Set() };
    clocks.set(from, clock);
    tick(from, clock, Date.now());
  }
  const own = clock;
  own.readers.add(read);
  return () => {
    own.readers.delete(read);
    if (own.readers.size > 0) return;
    clearTimeout(own.timer);
    clocks.delete(from);
  };
}

/** The time to show a duration counted from `from` against: read again whenever the shown
 * duration changes (each second, then at the run's own minute steps, not at the minutes since the
 * row appeared); not read again while the duration does not run. */
export function useDurationNow(from: string | null | undefined, running = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    return follow(from ?? '', setNow);
  }, [from, running]);
  return now;
}
