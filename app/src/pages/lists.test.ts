import { describe, expect, it } from 'vitest';
import { ticket } from '../test/storeAndNav';
import type { Ticket } from '../tickets';
import { emptyFilter, filterTickets, ticketMatches, type TicketFilter } from './filter';
import { nextSort, sortTickets, type TicketSort } from './sort';

const ab12 = ticket(12, { key: 'AB-12', title: 'Fix the feed', stage: 5, priority: 2, assignee: 7, labels: [3] });

describe('ticketMatches', () => {
  it.each<[string, Partial<TicketFilter>, boolean]>([
    ['key words', { text: 'ab 12' }, true],
    ['another key', { text: 'ab 13' }, false],
    ['title words in any case', { text: 'FEED fix' }, true],
    ['the stage', { stage: 5 }, true],
    ['another stage', { stage: 6 }, false],
    ['nobody when held', { assignee: 'none' }, false],
    ['the holder', { assignee: 7 }, true],
    ['the priority', { priority: 1 }, false],
    ['a label it carries', { label: 3 }, true],
    ['a label it lacks', { label: 4 }, false],
  ])('%s', (_, f, matches) => {
    expect(ticketMatches(ab12, { ...emptyFilter, ...f })).toBe(matches);
  });

  it('reads labels_detail when the ticket has no label ids', () => {
    const t = ticket(1, { labels_detail: [{ id: 9, name: 'ui' }] });
    expect(ticketMatches(t, { ...emptyFilter, label: 9 })).toBe(true);
  });

  it('gives every ticket back for an empty filter', () => {
    const all = [ab12, ticket(2)];
    expect(filterTickets(all, { ...emptyFilter, text: '  ' })).toBe(all);
  });
});

describe('sortTickets', () => {
  const ids = (tickets: Ticket[]) => tickets.map((t) => t.id);
  const dated = [
    ticket(1, { due_date: '2026-03-02' }),
    ticket(2),
    ticket(3, { due_date: '2026-03-01' }),
    ticket(4, { due_date: '2026-03-01' }),
  ];

  it.each<[TicketSort, number[]]>([
    [{ key: 'due', dir: 'asc' }, [4, 3, 1, 2]],
    [{ key: 'due', dir: 'desc' }, [1, 4, 3, 2]],
  ])('keeps tickets without a due date last (%o)', (sort, order) => {
    expect(ids(sortTickets(dated, sort))).toEqual(order);
  });

  it('orders stages by category first, then by name', () => {
    const staged = [
      ticket(1, { stage_category: 'todo', stage_name: 'a' }),
      ticket(2, { stage_category: 'in_progress', stage_name: 'Z' }),
      ticket(3, { stage_category: 'in_progress', stage_name: 'b' }),
    ];
    expect(ids(sortTickets(staged, { key: 'stage', dir: 'asc' }))).toEqual([3, 2, 1]);
  });

  it.each<[TicketSort, string, TicketSort]>([
    [{ key: 'priority', dir: 'asc' }, 'priority', { key: 'priority', dir: 'desc' }],
    [{ key: 'priority', dir: 'asc' }, 'key', { key: 'key', dir: 'desc' }],
    [{ key: 'key', dir: 'desc' }, 'updated', { key: 'updated', dir: 'desc' }],
    [{ key: 'key', dir: 'desc' }, 'title', { key: 'title', dir: 'asc' }],
  ])('from %o a click on %s sorts by %o', (sort, key, next) => {
    expect(nextSort(sort, key as TicketSort['key'])).toEqual(next);
  });
});
