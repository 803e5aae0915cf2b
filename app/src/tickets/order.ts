// The order of ticket lists and a progress figure.
import { stageCategories } from './categories';
import type { Ticket } from './types';

/** A category outside the list sorts before all of them. */
function categoryRank(category: unknown): number {
  return stageCategories.indexOf(category as (typeof stageCategories)[number]);
}

function priorityRank(priority: unknown): number {
  return typeof priority === 'number' ? priority : 9;
}

function updatedAt(ticket: Ticket): string {
  return typeof ticket.updated_at === 'string' ? ticket.updated_at : '';
}

/** By stage category in board order, then priority (none counts as 9), then the newest update. */
export function ticketOrder(a: Ticket, b: Ticket): number {
  return (
    categoryRank(a.stage_category) - categoryRank(b.stage_category) ||
    priorityRank(a.priority) - priorityRank(b.priority) ||
    updatedAt(b).localeCompare(updatedAt(a))
  );
}

export interface Progress {
  open: number;
  done: number;
  total: number;
  pct: number;
}

/** Null while the done count is unknown. */
export function progressOf(open: number, done: number | null | undefined): Progress | null {
  if (done === null || done === undefined) return null;
  const total = open + done;
  return { open, done, total, pct: total === 0 ? 0 : Math.round((done / total) * 100) };
}
