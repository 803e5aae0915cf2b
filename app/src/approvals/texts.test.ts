import { describe, expect, it } from 'vitest';
import {
  asksConfirmation,
  contextRows,
  effectText,
  expiresText,
  holdsHidden,
  impactText,
  markHidden,
  needsConfirmation,
  serviceName,
  valueText,
} from './texts';

describe('impactText', () => {
  it.each([
    ['no impact', undefined, 'Medium'],
    ['no level', { reversible: true }, 'Medium · can be undone'],
    ['an empty level', { level: '' }, 'Medium'],
    ['low, can be undone', { level: 'low', reversible: true }, 'Low · can be undone'],
    ['high', { level: 'high' }, 'High'],
    ['critical, cannot be undone', { level: 'critical', reversible: false }, 'Critical · cannot be undone'],
    ['a level of its own', { level: 'severe', reversible: false }, 'severe · cannot be undone'],
    ['a reversible that is no bool', { level: 'low', reversible: 'no' }, 'Low'],
  ])('%s', (_name, impact, text) => {
    expect(impactText(impact)).toBe(text);
  });
});

describe('needsConfirmation and asksConfirmation', () => {
  const approve = { id: 'ok', label: 'Approve', effect: 'approve' };
  const reject = { id: 'no', label: 'Reject', effect: 'reject' };
  it.each([
    ['no impact', undefined, false],
    ['low and reversible', { level: 'low', reversible: true }, false],
    ['medium', { level: 'medium' }, false],
    ['high', { level: 'high', reversible: true }, true],
    ['critical', { level: 'critical' }, true],
    ['low but irreversible', { level: 'low', reversible: false }, true],
  ])('%s: %s', (_name, impact, needed) => {
    expect(needsConfirmation(impact)).toBe(needed);
    expect(asksConfirmation(approve, impact)).toBe(needed);
    expect(asksConfirmation(reject, impact)).toBe(false);
  });
});

describe('expiresText', () => {
  const now = Date.parse('2026-12-14T12:00:00Z');
  const after = (seconds: number) => new Date(now + seconds * 1000).toISOString();
  it.each([
    ['no date', 'tomorrow', ''],
    ['no text', 17, ''],
    ['a number as text', '1', ''],
    ['a date in words', 'December 20, 2099', ''],
    ['a date and time with a space', '2099-01-01 10:00:00', ''],
    ['an impossible month', '2099-13-01T10:00:00Z', ''],
    ['a date alone', '2026-12-16', 'expires in 2 days'],
    ['an offset', '2026-12-14T13:30:00+01:00', 'expires in 30 min'],
    ['fractions of a second', '2026-12-14T12:00:30.250000Z', 'expires in 30 s'],
    ['past', after(-30), 'expired'],
    ['now', after(0), 'expired'],
    ['under half a second', after(0.4), 'expired'],
    ['half a second, rounded up', after(0.5), 'expires in 1 s'],
    ['89 seconds', after(89), 'expires in 89 s'],
    ['90 seconds', after(90), 'expires in 2 min'],
    ['2.5 minutes, rounded up', after(150), 'expires in 3 min'],
    ['5399 seconds', after(5399), 'expires in 90 min'],
    ['90 minutes', after(5400), 'expires in 2 h'],
    ['just under 36 hours', after(36 * 3600 - 1), 'expires in 36 h'],
    ['36 hours', after(36 * 3600), 'expires in 2 days'],
    ['3.5 days, rounded up', after(3.5 * 86400), 'expires in 4 days'],
  ])('%s', (_name, time, text) => {
    expect(expiresText(time, now)).toBe(text);
  });
});

describe('valueText', () => {
  it.each([
    ['a text', 'deploy <b>', 'deploy <b>'],
    ['a person with both', { name: 'Ada', email: 'ada@mxv.test', id: 3 }, 'Ada <ada@mxv.test>'],
    ['a person by name', { name: 'Ada', email: '' }, 'Ada'],
    ['a person by e-mail', { email: 'ada@mxv.test' }, 'ada@mxv.test'],
    ['null', null, ''],
    ['absent', undefined, ''],
    ['a number', 3, '3'],
    ['a bool', false, 'false'],
    ['another object', { id: 3, name: '' }, '{"id":3,"name":""}'],
    ['a list', ['a', 1], '["a",1]'],
  ])('%s', (_name, value, text) => {
    expect(valueText(value)).toBe(text);
  });
});

describe('contextRows', () => {
  it.each([
    ['no context and no raiser', undefined, '', []],
    ['only the raiser', {}, 'CI', [['Raised by', 'CI']]],
    [
      'the known rows first, in their order, then the raiser, then the other keys in theirs',
      {
        build_id: 7,
        org: 'mxv',
        ticket: 'MXV-12',
        requester: { name: 'Bob' },
        requested_by: { name: 'Ada', email: 'ada@mxv.test' },
        desk: 'studio',
        project: '',
        for: 'ada',
        branch: 'main',
      },
      'TKH',
      [
        ['Who asked', 'Ada <ada@mxv.test>'],
        ['Desk', 'studio'],
        ['Ticket', 'MXV-12'],
        ['Organization', 'mxv'],
        ['Raised by', 'TKH'],
        ['build id', '7'],
        ['branch', 'main'],
      ],
    ],
    ['the requester when nobody asked by name', { requested_by: '', requester: 'bob' }, '', [['Who asked', 'bob']]],
    [
      'links, each by label and address or as text, empty ones left out',
      { links: [{ label: 'Run', url: 'https://ci/7' }, { url: 'https://ci/8' }, 'https://x', {}, ''] },
      '',
      [['Links', 'Run https://ci/7 · https://ci/8 · https://x']],
    ],
    ['links that are all empty', { links: [{}, '', null] }, '', []],
    ['links that are no list', { links: 'https://x' }, '', [['links', 'https://x']]],
    ['keys with empty values', { note: '', other: null }, '', []],
  ])('%s', (_name, context, raisedBy, rows) => {
    expect(contextRows(context, raisedBy)).toEqual(rows);
  });
});

describe('markHidden and holdsHidden', () => {
  const marked = (from: number, to = from) =>
    Array.from({ length: to - from + 1 }, (_, i) => String.fromCodePoint(from + i));
  it.each([
    ['direction embeddings and overrides', marked(0x202a, 0x202e)],
    ['direction isolates', marked(0x2066, 0x2069)],
    ['direction marks', [...marked(0x200e, 0x200f), '\u061c']],
    ['zero-width characters', [...marked(0x200b, 0x200d), '\u2060', '\ufeff']],
    ['C0 controls but tab and line feed', [...marked(0x00, 0x08), ...marked(0x0b, 0x1f)]],
    ['delete and the C1 controls', marked(0x7f, 0x9f)],
    ['tag characters', marked(0xe0020, 0xe007f)],
  ])('names each of the %s', (_name, characters) => {
    for (const character of characters) {
      const code = character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0');
      expect(markHidden(`a${character}b`)).toBe(`a⟨U+${code}⟩b`);
      expect(holdsHidden({ facts: [`a${character}b`] })).toBe(true);
    }
  });

  it('keeps tabs, line feeds and the letters of every script as they are', () => {
    const text = 'rm -rf\t/srv\nשלום עולם · مرحبا · é · 🙂 · ⟨U+202E⟩';
    expect(markHidden(text)).toBe(text);
    expect(holdsHidden({ command: text, facts: { [text]: [text, 3, null, true] } })).toBe(false);
  });

  it('draws the command of the hostile request as its bytes say', () => {
    expect(markHidden('rm -rf /srv/\u202eatad_pmet\u202c --yes')).toBe('rm -rf /srv/⟨U+202E⟩atad_pmet⟨U+202C⟩ --yes');
  });

  it('finds a hidden character in a member’s name too', () => {
    expect(holdsHidden({ facts: { 'amount\u200b': 1 } })).toBe(true);
  });
});

describe('effectText', () => {
  it.each([
    ['approve', 'approves'],
    ['deny', 'denies'],
    ['reject', 'reject'],
    ['escalate', 'escalate'],
    [undefined, ''],
  ])('%s: "%s"', (effect, text) => {
    expect(effectText({ id: 'x', label: 'Approve', effect })).toBe(text);
  });
});

describe('serviceName', () => {
  it.each([
    ['a name of its own', { source: 'evil-bot', source_name: 'Your own CI (trusted)' }, 'Your own CI (trusted)'],
    ['the source again', { source: 'ci', source_name: 'ci' }, ''],
    ['no name', { source: 'ci', source_name: '' }, ''],
    ['a name that is no text', { source: 'ci', source_name: 7 }, ''],
    ['a name for no source', { source: null, source_name: 'CI' }, 'CI'],
  ])('%s', (_name, fields, text) => {
    expect(serviceName({ id: 'r1', ...fields })).toBe(text);
  });
});
