import { describe, expect, it } from 'vitest';
import { parsePaletteQuery, ticketReference } from './query';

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

describe('ticketReference', () => {
  it.each([
    ['a bare number', '518', { prefix: null, number: 518 }],
    ['a key', 'zex-518', { prefix: 'ZEX', number: 518 }],
    ['seven digits, a number and not a sha', '1234567', { prefix: null, number: 1234567 }],
    ['a branch that names a ticket', 'feature/zex-518-push', { prefix: 'ZEX', number: 518 }],
    ['a sha', 'abc1234', null],
    ['words', 'push button', null],
    ['a number in actions mode', '>518', null],
  ])('%s', (_name, query, expected) => {
    expect(ticketReference(query)).toEqual(expected);
  });
});
