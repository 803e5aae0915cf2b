import { describe, expect, it } from 'vitest';
import { steppedHighlight } from './pickerList';

describe('steppedHighlight', () => {
  it.each([
    // at, step, length, wrap, expected
    [0, 1, 3, false, 1],
    [2, 1, 3, false, 2],
    [0, -1, 3, false, 0],
    [2, 1, 3, true, 0],
    [0, -1, 3, true, 2],
    [1, -1, 3, true, 0],
    [0, 1, 0, false, 0],
    [0, -1, 0, false, 0],
    [0, -1, 0, true, 0],
    // A list that shrank under the highlight.
    [5, 1, 3, false, 2],
  ])('from %i by %i in %i rows (wrapping: %s) is %i', (at, step, length, wrap, expected) => {
    expect(steppedHighlight(at, step, length, wrap)).toBe(expected);
  });
});
