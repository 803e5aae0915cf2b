import { describe, expect, it } from 'vitest';
import { progressOf, ticketOrder, type Ticket } from '.';

const t = (id: number, stage_category: string, priority: number | null, updated_at?: string): Ticket => ({
  id,
  stage_category,
  priority,
  updated_at,
});

describe('ticketOrder', () => {
  it('sorts by category, then priority with none as 9, then newest update', () => {
    const tickets = [
      t(1, 'done', 1, '2026-01-01'),
      t(2, 'todo', null, '2026-01-05'),
      t(3, 'todo', 4, '2026-01-01'),
      t(4, 'in_progress', 3, '2026-01-01'),
      t(5, 'todo', 4, '2026-01-03'),
      t(6, 'unheard_of', 2),
      t(7, 'todo', 4),
    ];
    expect([...tickets].sort(ticketOrder).map((x) => x.id)).toEqual([6, 4, 5, 3, 7, 2, 1]);
  });
});

describe('progressOf', () => {
  it.each([
    [3, null, null],
    [3, undefined, null],
    [0, 0, { open: 0, done: 0, total: 0, pct: 0 }],
    [1, 2, { open: 1, done: 2, total: 3, pct: 67 }],
  ])('open %s, done %s', (open, done, expected) => {
    expect(progressOf(open, done)).toEqual(expected);
  });
});
