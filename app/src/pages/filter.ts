// The ticket filter of the lists and boards.
import { ticketKey, type Ticket } from '../tickets';
import { assigneeOf, labelIdsOf, priorityOf } from './fields';

/** Ids are numbers once chosen; the empty text means any. Assignee "none" means nobody. */
export interface TicketFilter {
  text: string;
  stage: number | '';
  assignee: number | '' | 'none';
  priority: number | '';
  label: number | '';
}

export const emptyFilter: TicketFilter = { text: '', stage: '', assignee: '', priority: '', label: '' };

export function filterActive(f: TicketFilter): boolean {
  return f.text.trim() !== '' || f.stage !== '' || f.assignee !== '' || f.priority !== '' || f.label !== '';
}

function assigneeMatches(t: Ticket, wanted: TicketFilter['assignee']): boolean {
  if (wanted === '') return true;
  return wanted === 'none' ? assigneeOf(t) === null : assigneeOf(t) === wanted;
}

export function ticketMatches(t: Ticket, f: TicketFilter): boolean {
  if (f.stage !== '' && t.stage !== f.stage) return false;
  if (!assigneeMatches(t, f.assignee)) return false;
  if (f.priority !== '' && priorityOf(t) !== f.priority) return false;
  if (f.label !== '' && !labelIdsOf(t).includes(f.label)) return false;
  const words = f.text.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const haystack = `${ticketKey(t)} ${t.title ?? ''}`.toLowerCase();
  return words.every((word) => haystack.includes(word));
}

export function filterTickets(tickets: readonly Ticket[], f: TicketFilter): readonly Ticket[] {
  return filterActive(f) ? tickets.filter((t) => ticketMatches(t, f)) : tickets;
}
