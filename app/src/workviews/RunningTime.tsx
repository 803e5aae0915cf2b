// A live run's clock: it draws only its own text each time that changes, never the view around it.
import { classNames } from '../lib';
import { durationText } from '../work';
import { useDurationNow } from './useDurationNow';

/** How long the run has gone since `from`; `unknown` while that cannot be told. `place` names the
 * part of the window it is drawn in. */
export function RunningTime({ from, unknown = '', place }: { from: string | null | undefined; unknown?: string; place?: string }) {
  const text = durationText(from, useDurationNow(from, true, place));
  return <span class={classNames('run-clock', text.endsWith(' s') && 'ticking')}>{text || unknown}</span>;
}
