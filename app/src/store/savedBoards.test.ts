import { describe, expect, it } from 'vitest';
import type { Program } from '../tickets';
import {
  boardFieldErrors,
  boardNameError,
  isWholeOrgScope,
  scopeFromSelection,
  scopeText,
  selectionFromScope,
} from './savedBoards';

const programs: Program[] = [
  { id: 2, name: 'Harbour', key: 'HAR', projects: [{ id: 21, name: 'Quay' }, { id: 20, name: 'Locks' }] },
  { id: 1, name: 'Mill', key: 'MIL', projects: [{ id: 11, name: 'Wheel' }, { id: 12, name: 'Race' }] },
  { id: 3, name: 'Old', key: 'OLD', archived: true, projects: [{ id: 31, name: 'Gone' }] },
];

describe('scopeFromSelection', () => {
  it.each([
    ['nothing', { programs: [], projects: [] }, { programs: [], projects: [] }],
    ['whole programs', { programs: [2, 1], projects: [21, 11] }, { programs: [1, 2], projects: [] }],
    ['projects of other programs', { programs: [1], projects: [21, 20, 11] }, { programs: [1], projects: [20, 21] }],
    ['unlisted ids are dropped', { programs: [9], projects: [99] }, { programs: [], projects: [] }],
  ])('%s', (_name, selection, scope) => expect(scopeFromSelection(programs, selection)).toEqual(scope));
});

describe('selectionFromScope', () => {
  it.each([
    ['a whole program selects its projects', { programs: [1], projects: [] }, { programs: [1], projects: [11, 12] }],
    ['plus chosen projects', { programs: [1], projects: [20] }, { programs: [1], projects: [11, 12, 20] }],
    ['what no longer exists is dropped', { programs: [9], projects: [99, 21] }, { programs: [], projects: [21] }],
  ])('%s', (_name, scope, selection) => expect(selectionFromScope(programs, scope)).toEqual(selection));
});

describe('scopeText', () => {
  it.each([
    ['the whole organisation', { programs: [], projects: [] }, 'Every program and project'],
    ['a whole program', { programs: [1], projects: [] }, 'MIL (whole program)'],
    ['in list order', { programs: [1], projects: [20, 21] }, 'HAR: Quay, Locks; MIL (whole program)'],
    ['archived programs are not named', { programs: [3], projects: [] }, 'Nothing in this organisation any more'],
    ['nothing left', { programs: [9], projects: [99] }, 'Nothing in this organisation any more'],
  ])('%s', (_name, scope, text) => expect(scopeText(programs, scope)).toBe(text));

  it('tells the whole organisation', () => {
    expect(isWholeOrgScope({ programs: [], projects: [] })).toBe(true);
    expect(isWholeOrgScope({ programs: [], projects: [1] })).toBe(false);
  });
});

describe('boardNameError', () => {
  it.each([
    ['empty', '   ', undefined, 'A board needs a name.'],
    ['too long', 'x'.repeat(101), undefined, 'At most 100 characters; got 101.'],
    ['100 characters', 'x'.repeat(100), undefined, undefined],
    ['in use', ' Triage ', ['Triage'], 'You already have a board named Triage.'],
    ['free', 'Triage', ['Other'], undefined],
  ])('%s', (_name, name, inUse, error) => expect(boardNameError(name, inUse ?? [])).toBe(error));
});

describe('boardFieldErrors', () => {
  it.each([
    ['a text', 'Not allowed.', { other: 'Not allowed.' }],
    [
      'fields as texts and lists',
      { name: ['Too long.', 'Taken.'], scope: 'Unknown project.', detail: 'Check the fields.', extra: 'x' },
      { name: 'Too long. Taken.', scope: 'Unknown project.', other: 'Check the fields.' },
    ],
    [
      'columns and layout',
      { columns: ['Bad column.'], layout: 'Unknown layout.' },
      { columns: 'Bad column.', layout: 'Unknown layout.' },
    ],
    ['nothing', null, {}],
  ])('%s', (_name, detail, errors) => expect(boardFieldErrors(detail)).toEqual(errors));
});
