import { describe, expect, it } from 'vitest';
import { markHidden, textParts, textWarnings } from './marks';

const characters = (from: number, to = from) => Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i));
const mark = (character: string) => `⟨U+${character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}⟩`;

describe('markHidden', () => {
  it.each([
    ['direction embeddings and overrides', characters(0x202a, 0x202e)],
    ['direction isolates', characters(0x2066, 0x2069)],
    ['direction marks', [...characters(0x200e, 0x200f), '\u061c']],
    ['zero-width characters', [...characters(0x200b, 0x200d), '\u2060', '\ufeff']],
    ['C0 controls but tab and line feed', [...characters(0x00, 0x08), ...characters(0x0b, 0x1f)]],
    ['delete and the C1 controls', characters(0x7f, 0x9f)],
    ['tag characters', characters(0xe0020, 0xe007f)],
    ['fillers that draw nothing', ['\u3164', '\u115f', '\u1160', '\uffa0', '\u034f']],
    ['variation selectors', [...characters(0xfe00, 0xfe0f), '\u{e0100}']],
    ['line and paragraph separators', ['\u2028', '\u2029']],
    ['the braille blank', ['\u2800']],
  ])('names each of the %s, in prose and in machine text', (_name, hidden) => {
    for (const character of hidden) {
      for (const kind of ['prose', 'machine'] as const) {
        expect(markHidden(`a${character}b`, kind)).toBe(`a${mark(character)}b`);
        expect(textWarnings(`a${character}b`, kind)).toEqual({ hidden: true, rightToLeft: false });
      }
    }
  });

  it('names every space but the plain one in machine text, and keeps them in prose', () => {
    const spaces = ['\u00a0', '\u2000', '\u2007', '\u200a', '\u202f', '\u205f', '\u3000', '\u1680'];
    for (const space of spaces) {
      expect(markHidden(`rm${space}-rf`, 'machine')).toBe(`rm${mark(space)}-rf`);
      expect(markHidden(`Deny${space}(denies)`, 'prose')).toBe(`Deny${space}(denies)`);
    }
    expect(markHidden('rm  -rf\t/x\n', 'machine')).toBe('rm  -rf\t/x\n');
  });

  it('names a pile of more than four combining marks on one letter, and keeps a few', () => {
    expect(markHidden('e\u0301\u0302\u0303\u0304', 'prose')).toBe('e\u0301\u0302\u0303\u0304');
    expect(markHidden(`x${'\u0336'.repeat(6)}y`, 'prose')).toBe(`x${mark('\u0336').repeat(6)}y`);
    expect(markHidden(`ש${'\u05b0'.repeat(5)}`, 'machine')).toBe(`ש${mark('\u05b0').repeat(5)}`);
  });

  it('keeps tabs, line feeds and the letters of every script as they are', () => {
    const text = 'rm -rf\t/srv\nשלום עולם · مرحبا · é · 🙂 · ⟨U+202E⟩';
    expect(markHidden(text, 'prose')).toBe(text);
    expect(textWarnings(text, 'prose')).toEqual({ hidden: false, rightToLeft: false });
  });

  it('draws the command of the hostile request as its bytes say', () => {
    expect(markHidden('rm -rf /srv/\u202eatad_pmet\u202c --yes', 'machine')).toBe('rm -rf /srv/⟨U+202E⟩atad_pmet⟨U+202C⟩ --yes');
  });
});

describe('textParts', () => {
  it('finds each right-to-left run of machine text, with the marks on its letters, in signed order', () => {
    expect(textParts('rsync -a --delete ש 10.0.0.1:/ 10.0.0.2:/', 'machine')).toEqual([
      { kind: 'text', text: 'rsync -a --delete ' },
      { kind: 'rtl', text: 'ש' },
      { kind: 'text', text: ' 10.0.0.1:/ 10.0.0.2:/' },
    ]);
    expect(textParts('cp שָׁלוֹם مرحبا x', 'machine').map((part) => part.kind)).toEqual(['text', 'rtl', 'text', 'rtl', 'text']);
    expect(textWarnings('cp ש', 'machine')).toEqual({ hidden: false, rightToLeft: true });
  });

  it('takes no hidden character into a run: a direction mark inside one is named', () => {
    expect(textParts('שׁ\u200fל', 'machine')).toEqual([
      { kind: 'rtl', text: 'שׁ' },
      { kind: 'mark', text: '⟨U+200F⟩' },
      { kind: 'rtl', text: 'ל' },
    ]);
  });

  it('leaves right-to-left prose as it is, isolated by the view', () => {
    expect(textParts('שלום עולם', 'prose')).toEqual([{ kind: 'text', text: 'שלום עולם' }]);
  });
});
