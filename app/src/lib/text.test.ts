import { describe, expect, it } from 'vitest';
import { charCount, charsWithEllipsis, keepWithinChars } from './text';

describe('charCount and charsWithEllipsis', () => {
  it.each([
    ['', 3, 0, ''],
    ['abc', 3, 3, 'abc'],
    ['😀😀😀', 3, 3, '😀😀😀'],
    ['ab😀c', 3, 4, 'ab…'],
    ['a😀bc', 3, 4, 'a😀…'],
  ])('%j within %i', (text, count, chars, cut) => {
    expect(charCount(text)).toBe(chars);
    expect(charsWithEllipsis(text, count)).toBe(cut);
  });
});

describe('keepWithinChars', () => {
  function typed(value: string, caret: number, count: number) {
    const field = document.createElement('input');
    field.value = value;
    field.setSelectionRange(caret, caret);
    const kept = keepWithinChars(field, count);
    return { kept, value: field.value, caret: field.selectionEnd };
  }

  it.each([
    ['a text within the limit', 'ab', 2, 3, { kept: 'ab', value: 'ab', caret: 2 }],
    ['characters of two units each, up to the limit', '😀😀😀', 6, 3, { kept: '😀😀😀', value: '😀😀😀', caret: 6 }],
    ['one too many typed at the end', '😀😀😀x', 7, 3, { kept: '😀😀😀', value: '😀😀😀', caret: 6 }],
    ['a paste in the middle, cut where it ends', 'a😀😀😀b', 7, 3, { kept: 'a😀b', value: 'a😀b', caret: 3 }],
    ['a paste longer than the whole field', '😀😀😀😀b', 8, 2, { kept: '😀b', value: '😀b', caret: 2 }],
    ['a paste at the start', 'xyzab', 3, 3, { kept: 'xab', value: 'xab', caret: 1 }],
  ])('%s', (_, value, caret, count, expected) => {
    expect(typed(value, caret, count)).toEqual(expected);
  });
});
