import { describe, expect, it } from 'vitest';
import { markSharedWords, sharedWords, wordDiff, wordDiffCellLimit, type WordPart } from './words';

const textOf = (parts: WordPart[], hidden: 'add' | 'del') =>
  parts
    .filter((part) => part.op !== hidden)
    .map((part) => part.text)
    .join('');

describe('wordDiff', () => {
  it.each<[string, string, string, WordPart[]]>([
    ['a changed word', 'the quick fox', 'the slow fox', [
      { op: 'same', text: 'the ' },
      { op: 'del', text: 'quick' },
      { op: 'add', text: 'slow' },
      { op: 'same', text: ' fox' },
    ]],
    ['only the space between two words', 'a b', 'a  b', [
      { op: 'same', text: 'a' },
      { op: 'add', text: ' ' },
      { op: 'same', text: ' b' },
    ]],
    ['an empty old text', '', 'all new', [{ op: 'add', text: 'all new' }]],
    ['an empty new text', 'all gone', '', [{ op: 'del', text: 'all gone' }]],
    ['equal texts', 'same text', 'same text', [{ op: 'same', text: 'same text' }]],
    ['two texts both empty', '', '', []],
    ['words through an apostrophe and a hyphen', "don't read-only", "do not read-only", [
      { op: 'del', text: "don't" },
      { op: 'add', text: 'do not' },
      { op: 'same', text: ' read-only' },
    ]],
    ['a changed stretch with spaces inside', 'keep one two three end', 'keep uno dos tres end', [
      { op: 'same', text: 'keep ' },
      { op: 'del', text: 'one two three' },
      { op: 'add', text: 'uno dos tres' },
      { op: 'same', text: ' end' },
    ]],
    ['more leading white space', '  x = 1;', '    x = 2;', [
      { op: 'add', text: '  ' },
      { op: 'same', text: '  x = ' },
      { op: 'del', text: '1' },
      { op: 'add', text: '2' },
      { op: 'same', text: ';' },
    ]],
  ])('%s', (_case, oldText, newText, parts) => {
    expect(wordDiff(oldText, newText)).toEqual(parts);
  });

  it.each([
    ['a renamed call', 'const total = sum(items, 0);', 'const total = reduce(items, add, 0);'],
    ['unicode words', 'Grüße an café 東京', 'Grüße von café 大阪'],
    ['moved words', 'alpha beta gamma delta', 'delta gamma beta alpha'],
    ['mixed white space', '\tif (a)  {\n', ' if (b) {\r\n'],
  ])('keeps both texts whole, with no empty or repeated parts: %s', (_case, oldText, newText) => {
    const parts = wordDiff(oldText, newText);
    expect(textOf(parts, 'add')).toBe(oldText);
    expect(textOf(parts, 'del')).toBe(newText);
    expect(parts.every((part) => part.text !== '')).toBe(true);
    expect(parts.every((part, k) => k === 0 || parts[k - 1].op !== part.op)).toBe(true);
  });

  it('keeps both texts whole for random texts', () => {
    // A seeded generator over words, spaces, apostrophes and hyphens, so a failure repeats.
    let state = 7;
    const next = (below: number) => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) % below;
    const alphabet = ['a', 'b', 'ab', ' ', '  ', '\t', "'", '-', '’', '_', '.', 'é', '1', '\n'];
    const text = () => Array.from({ length: next(30) }, () => alphabet[next(alphabet.length)]).join('');
    for (let round = 0; round < 2000; round++) {
      const [oldText, newText] = [text(), text()];
      const parts = wordDiff(oldText, newText);
      expect([textOf(parts, 'add'), textOf(parts, 'del')]).toEqual([oldText, newText]);
      expect(parts.every((part, k) => part.text !== '' && (k === 0 || parts[k - 1].op !== part.op))).toBe(true);
    }
  });

  it('falls back to one deletion and one addition beyond the table limit', () => {
    // 2,000 words against 2,000 others: a 2,001 x 2,001 table is over 4,000,000 cells.
    const words = (prefix: string) => Array.from({ length: 2000 }, (_, k) => `${prefix}${k % 7}`).join(' ');
    expect(2001 * 2001).toBeGreaterThan(wordDiffCellLimit);
    const [oldText, newText] = [words('a'), words('b')];
    expect(wordDiff(oldText, newText)).toEqual([
      { op: 'del', text: oldText },
      { op: 'add', text: newText },
    ]);
  });

  it('still compares word by word just within the limit', () => {
    // 1,999 units a side: a 2,000 x 2,000 table, 4,000,000 cells exactly.
    const units = (word: string) => Array.from({ length: 1999 }, (_, k) => (k === 1000 ? word : `w${k}`)).join(' ');
    expect(wordDiff(units('old'), units('new')).filter((part) => part.op !== 'same')).toEqual([
      { op: 'del', text: 'old' },
      { op: 'add', text: 'new' },
    ]);
  });
});

describe('sharedWords', () => {
  it('takes the words of three or more letters both texts hold, without stop words', () => {
    expect(sharedWords('The login page fails', 'Login fails on the page')).toEqual(new Set(['login', 'fails', 'page']));
  });

  it.each([
    ['stop words never count', 'the and with there', 'there the with and', []],
    ['Unicode letters and digits', 'Größe 404 café', 'GRÖSSE größe 404 Café', ['größe', '404', 'café']],
    ['nothing shared', 'alpha', 'beta', []],
  ])('%s', (_case, a, b, words) => {
    expect(sharedWords(a, b)).toEqual(new Set(words));
  });
});

describe('markSharedWords', () => {
  it('marks each shared word as a run of its own, white space never a hit', () => {
    expect(markSharedWords('Login page, fails', new Set(['login', 'page']))).toEqual([
      { text: 'Login', hit: true },
      { text: ' ', hit: false },
      { text: 'page', hit: true },
      { text: ', fails', hit: false },
    ]);
  });

  it('gives one plain run without shared words, and none for an empty text', () => {
    expect(markSharedWords('no hits here', new Set())).toEqual([{ text: 'no hits here', hit: false }]);
    expect(markSharedWords('', new Set(['x']))).toEqual([]);
  });
});
