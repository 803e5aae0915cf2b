import { describe, expect, it } from 'vitest';
import { charCount, charsWithEllipsis, keepWithinChars, keepWithinUnits } from './text';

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

describe('keepWithinChars and keepWithinUnits', () => {
  function typed(keep: typeof keepWithinChars, value: string, caret: number, count: number) {
    const field = document.createElement('input');
    field.value = value;
    field.setSelectionRange(caret, caret);
    const kept = keep(field, count);
    return { kept, value: field.value, caret: field.selectionEnd };
  }

  const [chars, units] = [keepWithinChars, keepWithinUnits];
  it.each([
    ['chars: a text within the limit', chars, 'ab', 2, 3, { kept: 'ab', value: 'ab', caret: 2 }],
    ['chars: characters of two units each, up to the limit', chars, '😀😀😀', 6, 3, { kept: '😀😀😀', value: '😀😀😀', caret: 6 }],
    ['chars: one too many typed at the end', chars, '😀😀😀x', 7, 3, { kept: '😀😀😀', value: '😀😀😀', caret: 6 }],
    ['chars: a paste in the middle, cut where it ends', chars, 'a😀😀😀b', 7, 3, { kept: 'a😀b', value: 'a😀b', caret: 3 }],
    ['chars: a paste longer than the whole field', chars, '😀😀😀😀b', 8, 2, { kept: '😀b', value: '😀b', caret: 2 }],
    ['chars: a paste at the start', chars, 'xyzab', 3, 3, { kept: 'xab', value: 'xab', caret: 1 }],
    ['units: a text within the limit', units, '😀😀', 4, 4, { kept: '😀😀', value: '😀😀', caret: 4 }],
    ['units: one unit too many typed at the end', units, '😀😀x', 5, 4, { kept: '😀😀', value: '😀😀', caret: 4 }],
    ['units: a character of two units where one is left goes whole', units, 'ab😀😀', 6, 5, { kept: 'ab😀', value: 'ab😀', caret: 4 }],
    ['units: a paste in the middle, cut where it ends', units, 'a😀😀b', 5, 4, { kept: 'a😀b', value: 'a😀b', caret: 3 }],
    ['units: a paste at the start longer than the field; the rest keeps what fits whole', units, '😀😀😀😀', 4, 3, { kept: '😀', value: '😀', caret: 0 }],
  ])('%s', (_, keep, value, caret, count, expected) => {
    expect(typed(keep, value, caret, count)).toEqual(expected);
  });
});
