// Typed reads of the ticket members the views use beyond the typed ones.
import { numberOf, textOf } from '../lib';
import type { Ticket } from '../tickets';

/** The text, or '' for anything else: what the views sort, compare and show. */
export const textOrEmpty = (value: unknown): string => textOf(value) ?? '';

export const priorityOf = (t: Ticket) => numberOf(t.priority);
export const assigneeOf = (t: Ticket) => numberOf(t.assignee);
export const isDone = (t: Ticket) => t.stage_category === 'done';

/** The label ids of a ticket: its labels, else those of labels_detail. */
export function labelIdsOf(t: Ticket): number[] {
  if (Array.isArray(t.labels)) return t.labels.filter((id): id is number => typeof id === 'number');
  const detail = Array.isArray(t.labels_detail) ? (t.labels_detail as { id?: unknown }[]) : [];
  return detail.map((l) => l.id).filter((id): id is number => typeof id === 'number');
}

export function labelsOf(t: Ticket): { id?: number; name: string; color?: string | null }[] {
  return Array.isArray(t.labels_detail) ? (t.labels_detail as { name: string }[]) : [];
}
