import { describe, expect, it } from 'vitest';
import { keyPrefix, keyPrefixMatches, parseTicketKey, ticketKey } from './keys';

describe('parseTicketKey', () => {
  it.each([
    [' zex-12 ', { prefix: 'ZEX', number: 12 }],
    ['zex   12', { prefix: 'ZEX', number: 12 }],
    ['#12', { prefix: null, number: 12 }],
    ['12', { prefix: null, number: 12 }],
    ['ZEX-012', { prefix: 'ZEX', number: 12 }],
    ['A-1', { prefix: 'A', number: 1 }],
    ['ABCDEFGHIJ-5', { prefix: 'ABCDEFGHIJ', number: 5 }],
    ['9007199254740991', { prefix: null, number: 9007199254740991 }],
  ])('reads %j', (text, expected) => {
    expect(parseTicketKey(text)).toEqual(expected);
  });

  it.each(['ABCDEFGHIJK-5', 'ZEX12', 'ZEX-', 'ZEX-12x', '1ZEX-2', '# 12', 'ZEX-0', '#0', '9007199254740992', '', 'ZEX--12'])(
    'refuses %j',
    (text) => {
      expect(parseTicketKey(text)).toBeNull();
    },
  );
});

describe('keyPrefixMatches', () => {
  it.each([
    ['no prefix fits a ticket with a key', { prefix: null, number: 12 }, 'ZEX', true],
    ['no prefix fits a ticket without a key', { prefix: null, number: 12 }, null, true],
    ['VREL fits any prefix', { prefix: 'VREL', number: 12 }, 'ABC', true],
    ['KRV fits a ticket without a key', { prefix: 'KRV', number: 12 }, null, true],
    ['the same prefix in lower case', { prefix: 'ZEX', number: 12 }, 'zex', true],
    ['the same prefix', { prefix: 'ZEX', number: 12 }, 'ZEX', true],
    ['another prefix', { prefix: 'ZEX', number: 12 }, 'ABC', false],
    ['a ticket without a key', { prefix: 'ZEX', number: 12 }, null, false],
  ])('%s', (_name, ref, prefix, expected) => {
    expect(keyPrefixMatches(ref, prefix)).toBe(expected);
  });
});

describe('keyPrefix', () => {
  it.each([
    ['abc-12', 'ABC'],
    ['A-B-3', 'A-B'],
    ['PLAIN', 'PLAIN'],
    ['', null],
    [null, null],
    [undefined, null],
  ])('of %j is %j', (key, expected) => {
    expect(keyPrefix({ key })).toBe(expected);
  });
});

describe('ticketKey', () => {
  it.each([
    [{ id: 12, key: 'ZEX-12' }, 'ZEX-12'],
    [{ id: 12, key: '' }, '#12'],
    [{ id: 12, key: null }, '#12'],
    [{ id: 12 }, '#12'],
  ])('of %j is %j', (ticket, expected) => {
    expect(ticketKey(ticket)).toBe(expected);
  });
});
