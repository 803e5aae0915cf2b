import { describe, expect, it } from 'vitest';
import { resultsOf, sameJson } from './json';

describe('resultsOf', () => {
  it.each([
    ['an array is the list', [1, 2], [1, 2]],
    ['a page gives its results', { count: 2, results: [3, 4] }, [3, 4]],
    ['results that are no array give nothing', { results: { a: 1 } }, []],
    ['an object without results gives nothing', { count: 0 }, []],
    ['null gives nothing', null, []],
    ['a text gives nothing', 'oops', []],
  ])('%s', (_name, reply, expected) => {
    expect(resultsOf(reply)).toEqual(expected);
  });
});

describe('sameJson', () => {
  it.each([
    [{ kind: 'home' }, { kind: 'home' }, true],
    [{ kind: 'project', projectId: 3 }, { projectId: 3, kind: 'project' }, false],
    [{ kind: 'home', focus: undefined }, { kind: 'home' }, true],
    [[1, 2], [1, 2], true],
  ])('%j and %j: %s', (a, b, expected) => {
    expect(sameJson(a, b)).toBe(expected);
  });
});
