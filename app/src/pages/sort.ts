// Sorting of the ticket table.
import { stageCategories, type Ticket } from '../tickets';
import { priorityOf, textOrEmpty } from './fields';

export type SortKey = 'key' | 'title' | 'stage' | 'priority' | 'assignee' | 'due' | 'updated' | 'created';
export type SortDir = 'asc' | 'desc';

export interface TicketSort {
  key: SortKey;
  dir: SortDir;
}

const firstDir: Record<SortKey, SortDir> = {
  key: 'desc',
  title: 'asc',
  stage: 'asc',
  priority: 'asc',
  assignee: 'asc',
  due: 'asc',
  updated: 'desc',
  created: 'desc',
};

export const defaultSort: TicketSort = { key: 'priority', dir: 'asc' };

export function nextSort(sort: TicketSort, key: SortKey): TicketSort {
  if (sort.key === key) return { key, dir: sort.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: firstDir[key] };
}

type Value = string | number | null;

const present = (text: string): Value => (text === '' ? null : text);

const valueOf: Record<SortKey, (t: Ticket) => Value> = {
  key: (t) => t.id,
  title: (t) => present((t.title ?? '').toLowerCase()),
  stage: (t) =>
    `${stageCategories.indexOf(t.stage_category as (typeof stageCategories)[number])}:${textOrEmpty(t.stage_name).toLowerCase()}`,
  priority: priorityOf,
  assignee: (t) => present((t.assignee_detail?.display_name || t.assignee_detail?.username || '').toLowerCase()),
  due: (t) => present(textOrEmpty(t.due_date)),
  updated: (t) => present(textOrEmpty(t.updated_at)),
  created: (t) => present(textOrEmpty(t.created_at)),
};

/** Missing values go last in both directions; ties put the higher id first. */
export function sortTickets(tickets: readonly Ticket[], sort: TicketSort): Ticket[] {
  const read = valueOf[sort.key];
  const sign = sort.dir === 'asc' ? 1 : -1;
  const compare = (a: Ticket, b: Ticket) => {
    const va = read(a);
    const vb = read(b);
    if (va === null || vb === null) return va === vb ? 0 : va === null ? 1 : -1;
    return (va < vb ? -1 : va > vb ? 1 : 0) * sign;
  };
  return [...tickets].sort((a, b) => compare(a, b) || b.id - a.id);
}
