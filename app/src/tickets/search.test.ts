import { describe, expect, it } from 'vitest';
import { escapeRegExp, findMatches, matchScore } from './search';
import type { Program, Ticket } from './types';

describe('matchScore', () => {
  it.each([
    ['Login', 'login', 100],
    ['Login page broken', 'login', 80],
    ['Fix login page', 'login', 60],
    ['Relogin', 'login', 35],
    ['Billing', 'login', 0],
    ['Fix the login page', 'page login', 55],
    ['Relogin pages', 'page login', 40],
    ['Login', '', 0],
    ['Fix (draft) notes', '(draft', 60],
    ['sum a+b here', 'a+b', 60],
    ['abb', 'a+b', 0],
    ['Café-menu', 'menu', 60],
    ['émenu', 'menu', 60],
    [undefined, 'menu', 0],
  ])('%j for %j scores %i', (text, query, expected) => {
    expect(matchScore(text, query)).toBe(expected);
  });
});

it('escapes every character a regular expression gives a meaning', () => {
  expect(escapeRegExp('.*+?^${}()|[]\\')).toBe('\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\');
});

describe('findMatches', () => {
  const tickets: Ticket[] = [
    { id: 3, key: 'ZED-3', title: 'Zero state', stage_category: 'todo' },
    { id: 12, key: 'ABC-12', title: 'Login page', stage_category: 'todo' },
    { id: 40, key: 'ZEX-40', title: 'Other', stage_category: 'done' },
    { id: 41, key: 'ZEX-41', title: 'Billing', stage_category: 'review' },
  ];
  const programs: Program[] = [
    {
      id: 1,
      name: 'Billing',
      key: 'BIL',
      projects: [
        { id: 10, name: 'Billing' },
        { id: 11, name: 'Billing archive', archived: true },
      ],
    },
    { id: 2, name: 'Platform', projects: [{ id: 20, name: 'Login flows' }] },
  ];
  const scores = (query: string, limit?: number) =>
    findMatches(query, tickets, programs, limit).map((m) => [m.kind, m.id, m.score]);

  it('gives nothing for a query of blanks', () => {
    expect(findMatches('   ', tickets, programs)).toEqual([]);
  });

  it('puts an open ticket named by its number first', () => {
    expect(scores('12')[0]).toEqual(['ticket', 12, 205]);
  });

  it('names a ticket by its key, 5 less when done', () => {
    expect(scores('zex-40')[0]).toEqual(['ticket', 40, 200]);
    expect(scores('abc 12')[0]).toEqual(['ticket', 12, 205]);
  });

  it('does not name a ticket by a key of another prefix', () => {
    expect(scores('abc-3')).toEqual([]);
  });

  it('scores every ticket whose key begins with the query', () => {
    expect(scores('ze')).toEqual([
      ['ticket', 3, 95],
      ['ticket', 41, 95],
      ['ticket', 40, 90],
    ]);
  });

  it('ranks an exact project above an open ticket and the program of the same name', () => {
    expect(scores('billing')).toEqual([
      ['project', 10, 110],
      ['program', 1, 108],
      ['ticket', 41, 105],
    ]);
  });

  it('gives a program named by its key 103', () => {
    expect(scores('bil')).toContainEqual(['program', 1, 103]);
  });

  it('returns a project whose program does not match and never an archived one', () => {
    expect(scores('login')).toEqual([
      ['project', 20, 90],
      ['ticket', 12, 85],
    ]);
    expect(findMatches('archive', tickets, programs)).toEqual([]);
  });

  it('keeps the best limit entries, ties in the order they were found', () => {
    expect(scores('ze', 2)).toEqual([
      ['ticket', 3, 95],
      ['ticket', 41, 95],
    ]);
  });

  it('scores a ticket id once', () => {
    const twice = [tickets[1], { ...tickets[1], title: 'Login' }];
    expect(findMatches('login', twice).map((m) => m.score)).toEqual([85]);
  });
});
