// The members of a ticket record that the palette reads beyond the common ones.
import { textOf } from '../lib';
import { keyPrefix, type Ticket } from '../tickets';

export function projectIdOf(ticket: Ticket): number | null {
  return typeof ticket.task_project_id === 'number' ? ticket.task_project_id : null;
}

export function projectNameOf(ticket: Ticket): string {
  return textOf(ticket.project_name) ?? '';
}

export function stageNameOf(ticket: Ticket): string | null {
  return textOf(ticket.stage_name);
}

/** The prefix a ticket's key has, or for a ticket without a key its program's key. */
export function ticketPrefix(ticket: Ticket): string | null {
  const context = ticket.context as { program?: { key?: unknown } } | null | undefined;
  return keyPrefix(ticket) ?? textOf(context?.program?.key);
}
