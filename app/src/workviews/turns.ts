// The blocks of TKH's live turns as the transcript panel shows them, and the time of a turn.
import { sameJson } from '../lib';

/** A block of one of TKH's turns. */
export interface LiveBlock {
  kind?: string;
  text?: string;
  clipped?: boolean;
  title?: string;
  tool?: string;
  status?: string;
  applied?: boolean;
  error?: string | null;
  result?: string | null;
  durationMs?: number | null;
  name?: string;
}

/** One of TKH's turns, as the work provider keeps it. */
export interface LiveTurn {
  id?: string;
  role?: string;
  at?: string | number | null;
  blocks?: LiveBlock[];
}

/** Two-digit hour and minute of a time, local; empty when it can't be read. */
export function clockOf(at: string | number | null | undefined): string {
  if (at === null || at === undefined || at === '') return '';
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

/** Whether two turns say the same: TKH's reads give every turn anew. */
export function sameTurn(a: LiveTurn, b: LiveTurn): boolean {
  return a === b || sameJson(a, b);
}
