// A project's board preference: whether Done is hidden, and how far back it reaches.
import type { BoardPref, QueryPair } from '../api';

export const defaultBoardPref: Readonly<BoardPref> = { hide_done: false, done_days: null };

/** The periods the Done column can cover; null days is all of them. */
export const donePeriods: readonly { days: number | null; label: string }[] = [
  { days: 1, label: 'Today (24 h)' },
  { days: 3, label: '3 days' },
  { days: 7, label: '7 days' },
  { days: null, label: 'All' },
];

/** The query that asks the service for the board's tickets under the preference. */
export function prefQuery(pref: BoardPref): QueryPair[] {
  if (pref.hide_done) return [['hide_done', '1']];
  if (pref.done_days !== null && pref.done_days !== undefined) return [['done_days', String(pref.done_days)]];
  return [];
}
