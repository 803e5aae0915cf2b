import { describe, expect, it } from 'vitest';
import { parsePaletteQuery, readFindQuery } from './query';

describe('parsePaletteQuery', () => {
  it.each([
    ['an empty query', '', { mode: 'find', text: '' }],
    ['a key, trimmed and lower-cased', '  ZEX-518 ', { mode: 'find', text: 'zex-518' }],
    ['">" alone', '>', { mode: 'actions', text: '' }],
    ['">" after leading spaces', '   >', { mode: 'actions', text: '' }],
    ['words after ">"', '>  Groom ZEX ', { mode: 'actions', text: 'groom zex' }],
    ['">" inside the query', 'a > b', { mode: 'find', text: 'a > b' }],
  ])('%s', (_name, query, expected) => {
    expect(parsePaletteQuery(query)).toEqual(expected);
  });
});

describe('readFindQuery', () => {
  const zex518 = { prefix: 'ZEX', number: 518 };
  it.each([
    ['a bare number', '518', { ref: { prefix: null, number: 518 }, branchRef: null }],
    ['a key', 'zex-518', { ref: zex518, branchRef: null }],
    ['seven digits, a number and not a sha', '1234567', { ref: { prefix: null, number: 1234567 }, branchRef: null }],
    ['a branch that names a ticket', 'feature/zex-518-push', { ref: zex518, branchRef: zex518 }],
    ['a sha', 'abc1234', { ref: null, branchRef: null }],
    ['words', 'push button', { ref: null, branchRef: null }],
  ])('%s', (_name, query, expected) => {
    expect(readFindQuery(query)).toEqual(expected);
  });
});
