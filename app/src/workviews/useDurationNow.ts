import { useEffect, useState } from 'preact/hooks';
import { useNow } from '../lib';
import { elapsedSeconds } from '../work';

const secondMs = 1000;
const minuteMs = 60_000;

/** The time to show a duration counted from `from` against: read every second while the
 * duration is shown in seconds, every minute once it is shown in minutes; not read again while
 * the duration does not run. */
export function useDurationNow(from: string | null | undefined, running = true): number {
  const [inMinutes, setInMinutes] = useState(false);
  const now = useNow(inMinutes ? minuteMs : secondMs, running);
  const shownInMinutes = (elapsedSeconds(from, now) ?? 0) >= 60;
  useEffect(() => setInMinutes(shownInMinutes), [shownInMinutes]);
  return now;
}
