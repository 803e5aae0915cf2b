import { describe, expect, it } from 'vitest';
import { ticket } from '../test/storeAndNav';
import {
  addColumn,
  columnsError,
  customFromLayout,
  dropStage,
  maxColumns,
  moveColumn,
  newColumnId,
  nextColumnName,
  noStageText,
  removeColumn,
  savedColumns,
  toggleCategory,
  type BoardStage,
  type CustomColumn,
  type LayoutColumn,
} from './columns';

const col = (id: string, name: string, fields: Partial<CustomColumn> = {}): CustomColumn => ({
  id,
  name,
  stages: [],
  categories: [],
  ...fields,
});
const stage = (id: number, category: string, workflow: number, project: number, position = 0): BoardStage => ({
  id,
  name: `S${id}`,
  category,
  position,
  workflow,
  project,
});
const layoutCol = (id: string, fields: Partial<LayoutColumn>): LayoutColumn => ({
  id,
  name: id,
  kind: 'stage',
  categories: [],
  stages: [],
  done: false,
  tickets: [],
  ...fields,
});

describe('columnsError', () => {
  it.each<[string, CustomColumn[], string | null]>([
    ['fine', [col('c1', 'Ready'), col('c2', 'Doing')], null],
    ['same name in another case', [col('c1', 'Ready'), col('c2', ' ready ')], 'Two columns are named ready.'],
    ['a blank name', [col('c1', '  ')], 'Every column needs a name.'],
    ['a long name', [col('c1', 'x'.repeat(61))], 'A column name is at most 60 characters.'],
    ['31 columns', Array.from({ length: 31 }, (_, i) => col(`c${i}`, `C${i}`)), 'At most 30 columns.'],
  ])('%s', (_, columns, error) => {
    expect(columnsError(columns)).toBe(error);
  });
});

describe('column edits', () => {
  it('ticking a category takes it from the column that had it, and ticking again turns it off', () => {
    const start = [col('c1', 'A', { categories: ['done'] }), col('c2', 'B', { categories: ['review'] })];
    const moved = toggleCategory(start, 'c2', 'done');
    expect(moved.map((c) => c.categories)).toEqual([[], ['review', 'done']]);
    expect(toggleCategory(moved, 'c2', 'done').map((c) => c.categories)).toEqual([[], ['review']]);
  });

  it('refuses to delete a column until it is empty', () => {
    const full = [col('c1', 'A', { stages: [4] })];
    expect(removeColumn(full, 'c1')).toEqual(full);
    expect(removeColumn([col('c1', 'A')], 'c1')).toEqual([]);
  });

  it('names and numbers new columns past the ones taken', () => {
    const columns = [col('c2', 'column 2'), col('c3', 'Other')];
    expect(newColumnId(columns)).toBe('c4');
    expect(nextColumnName(columns)).toBe('Column 3');
    expect(addColumn(columns, 'New').at(-1)).toEqual(col('c4', 'New'));
  });

  it('moves a column within the ends only', () => {
    const columns = [col('a', 'A'), col('b', 'B')];
    expect(moveColumn(columns, 'a', 1).map((c) => c.id)).toEqual(['b', 'a']);
    expect(moveColumn(columns, 'a', -1).map((c) => c.id)).toEqual(['a', 'b']);
  });

  it('makes custom columns of a layout, leaving out the unmapped one', () => {
    const made = customFromLayout([
      layoutCol('u', { kind: 'unmapped', stages: [9] }),
      layoutCol('cat', { kind: 'category', category: 'review', stages: [1] }),
      layoutCol('x', { kind: 'custom', stages: [2], categories: ['done'] }),
    ]);
    expect(made).toEqual([col('c1', 'cat', { categories: ['review'] }), col('x', 'x', { stages: [2], categories: ['done'] })]);
  });
});

describe('dropStage', () => {
  const stages = [stage(1, 'done', 10, 1), stage(2, 'todo', 10, 1, 5), stage(3, 'todo', 10, 1, 1), stage(4, 'todo', 20, 2)];
  const column = layoutCol('c', { stages: [1, 2, 3, 4] });

  it('takes the first stage of the ticket workflow by category, then position', () => {
    expect(dropStage(column, ticket(1, { stage_workflow_id: 10 }), stages)?.id).toBe(3);
  });

  it('falls back to the stages of the ticket project', () => {
    expect(dropStage(column, ticket(1, { task_project_id: 2 }), stages)?.id).toBe(4);
  });

  it('finds none in a column of other workflows, and says so', () => {
    expect(dropStage(layoutCol('c', { stages: [4] }), ticket(1, { stage_workflow_id: 10 }), stages)).toBeNull();
    expect(noStageText('', { name: 'Ready' })).toBe('That project has no stage in Ready');
    expect(noStageText('Push', { name: 'Ready' })).toBe('Push has no stage in Ready');
  });
});

it('allows exactly the most columns', () => {
  expect(columnsError(Array.from({ length: maxColumns }, (_, i) => col(`c${i}`, `C${i}`)))).toBeNull();
});

describe('saved columns', () => {
  const own = [col('c1', 'Now', { stages: [3], categories: ['todo'] })];
  it.each<[string, unknown, CustomColumn[] | null]>([
    ['a well-formed list', own, own],
    ['nothing saved', undefined, null],
    ['an empty list', [], null],
    ['a stage that is not a number', [{ ...own[0], stages: ['3'] }], null],
    ['a column without a name', [{ id: 'c1', stages: [], categories: [] }], null],
    ['a column that is not an object', [null], null],
  ])('reads %s', (_, value, expected) => {
    expect(savedColumns(value)).toEqual(expected);
  });
});
