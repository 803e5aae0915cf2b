import { describe, expect, it } from 'vitest';
import { verifiedRequestOf, WideInteger, withWideIntegers } from './verified';

const wide = (digits: string) => new WideInteger(digits);

describe('withWideIntegers', () => {
  it.each([
    ['a member', { n: '9007199254740993' }, [['n']], { n: wide('9007199254740993') }],
    ['an item of a nested list', { facts: { ids: [1, '-12345678901234567890'] } }, [['facts', 'ids', 1]], { facts: { ids: [1, wide('-12345678901234567890')] } }],
    ['a member named __proto__', JSON.parse('{"__proto__":"18446744073709551616"}'), [['__proto__']], Object.defineProperty({}, '__proto__', { value: wide('18446744073709551616'), enumerable: true })],
    ['a path to a text that is no integer', { n: '12a' }, [['n']], { n: '12a' }],
    ['a path to a number', { n: 12 }, [['n']], { n: 12 }],
    ['a path past the value', { n: '12' }, [['n', 0], ['m'], [5]], { n: '12' }],
    ['an index into an object, a name into a list', { n: ['12'], m: { 0: '12' } }, [['n', '0'], ['m', 0]], { n: ['12'], m: { 0: '12' } }],
    ['paths that are no paths', { n: '12' }, ['n', [null], [['n']], [], {}, [1.5]], { n: '12' }],
    ['no paths', { n: '12' }, undefined, { n: '12' }],
  ])('%s', (_name, value, paths, expected) => {
    const before = structuredClone(value);
    expect(withWideIntegers(value, paths)).toEqual(expected);
    expect(value).toEqual(before);
  });
});

describe('verifiedRequestOf', () => {
  it.each([
    ['a request with its wide integers', { request: { id: 'r', facts: { n: '12' } }, wide_integers: [['facts', 'n']] }, { id: 'r', facts: { n: wide('12') } }],
    ['no wide integers', { request: { id: 'r' } }, { id: 'r' }],
    ['a list for the request', { request: [1] }, null],
    ['no request', { events: [] }, null],
    ['no reply', null, null],
  ])('%s', (_name, reply, request) => {
    expect(verifiedRequestOf(reply)).toEqual(request);
  });
});
