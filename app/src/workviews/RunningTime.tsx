// A live run's clock: it draws only its own text each time that changes, never the view around it.
import { durationText } from '../work';
import { useDurationNow } from './useDurationNow';

/** How long the run has gone since `from`; `unknown` while that cannot be told. */
export function RunningTime({ from, unknown = '' }: { from: string | null | undefined; unknown?: string }) {
  const now = useDurationNow(from);
  return <>{durationText(from, now) || unknown}</>;
}
