import { expect, it } from 'vitest';
import { categoryCounts, openCategories } from './categories';

it('lists the open categories in board order', () => {
  expect(openCategories).toEqual(['in_progress', 'review', 'blocked', 'todo', 'backlog', 'on_hold']);
});

it('counts tickets per category, skipping any other category', () => {
  const tickets = ['todo', 'todo', 'done', 'review', 'toString', undefined, 'archived'].map((c, id) => ({
    id,
    stage_category: c,
  }));
  expect(categoryCounts(tickets)).toEqual({
    in_progress: 0,
    review: 1,
    blocked: 0,
    todo: 2,
    backlog: 0,
    on_hold: 0,
    done: 1,
  });
});
