import { describe, expect, it } from 'vitest';
import { changeError, displayPatch, mergeSaved, ownParentText, realChanges, type TicketRecord } from './record';

const shown: TicketRecord = {
  id: 7,
  title: 'Slow push',
  description: null,
  assignee: null,
  due_date: null,
  priority: 2,
  labels: [1, 2],
  parent: null,
  parent_detail: { id: 3, key: 'ZEX-3', title: 'Epic' },
  stage: 20,
};

describe('realChanges', () => {
  it.each([
    ['the same title with spaces around it', { title: '  Slow push ' }, {}],
    ['a new title, trimmed', { title: ' Fast push ' }, { title: 'Fast push' }],
    ['an empty description where there is none', { description: '' }, {}],
    ['a description', { description: 'Why' }, { description: 'Why' }],
    ['nobody where nobody holds it', { assignee: null }, {}],
    ['an assignee', { assignee: 4 }, { assignee: 4 }],
    ['an empty date where there is none', { due_date: '' }, {}],
    ['a date', { due_date: '2026-11-30' }, { due_date: '2026-11-30' }],
    ['the parent the detail names', { parent: 3 }, {}],
    ['another parent', { parent: 5 }, { parent: 5 }],
    ['the labels in another order', { labels: [2, 1] }, {}],
    ['one label more', { labels: [1, 2, 3] }, { labels: [1, 2, 3] }],
    ['the same priority', { priority: 2 }, {}],
    ['the same stage', { stage: 20 }, {}],
    ['another stage', { stage: 21 }, { stage: 21 }],
  ])('%s', (_case, change, expected) => {
    expect(realChanges(shown, change)).toEqual(expected);
  });

  it('reads a due date that is cleared as null', () => {
    expect(realChanges({ ...shown, due_date: '2026-11-30' }, { due_date: '' })).toEqual({ due_date: null });
  });
});

describe('changeError', () => {
  it.each([
    ['the ticket as its own parent', { parent: 7 }, ownParentText],
    ['another parent', { parent: 5 }, null],
    ['a title too long', { title: 'x'.repeat(201) }, 'A title is at most 200 characters (this one is 201).'],
  ])('%s', (_case, diff, expected) => {
    expect(changeError(shown, diff)).toBe(expected);
  });
});

describe('displayPatch', () => {
  const sources = {
    stages: [{ id: 21, name: 'Review', category: 'review', position: 2, workflow: 4 }],
    people: [{ id: 4, name: 'Ana Lind' }],
    labels: [{ id: 3, name: 'bug' }],
  };
  const withOwnLabel = { ...shown, labels_detail: [{ id: 9, name: 'ours' }] };

  it.each([
    ['a stage brings its name and category', { stage: 21 }, { stage_name: 'Review', stage_category: 'review' }],
    ['an assignee brings the person', { assignee: 4 }, { assignee_detail: { id: 4, display_name: 'Ana Lind' } }],
    ['nobody brings no person', { assignee: null }, { assignee_detail: null }],
    ['labels come from the known ones and the ticket', { labels: [3, 9] }, { labels_detail: [{ id: 3, name: 'bug' }, { id: 9, name: 'ours' }] }],
  ])('%s', (_case, diff, expected) => {
    expect(displayPatch(withOwnLabel, diff, sources)).toEqual({ ...diff, ...expected });
  });
});

it('keeps the shown context when the saved ticket has none', () => {
  const context = { project: { id: 31, name: 'Push' } };
  expect(mergeSaved({ ...shown, context }, { id: 7, title: 'New' })).toMatchObject({ title: 'New', context });
});
