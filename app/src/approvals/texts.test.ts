import { describe, expect, it } from 'vitest';
import {
  asksConfirmation,
  bareOrQuoted,
  choiceLabel,
  contextRows,
  cutText,
  effectText,
  expiresText,
  impactRows,
  impactText,
  jsonText,
  kindAt,
  needsConfirmation,
  serviceName,
  valueText,
} from './texts';
import { WideInteger } from './verified';

describe('impactText', () => {
  it.each([
    ['no impact', undefined, 'Medium'],
    ['no level', { reversible: true }, 'Medium · can be undone'],
    ['an empty level, as it is', { level: '' }, '""'],
    ['a level that is no text, as it is', { level: null, reversible: false }, 'null · cannot be undone'],
    ['low, can be undone', { level: 'low', reversible: true }, 'Low · can be undone'],
    ['high', { level: 'high' }, 'High'],
    ['critical, cannot be undone', { level: 'critical', reversible: false }, 'Critical · cannot be undone'],
    ['a level of its own', { level: 'severe', reversible: false }, 'severe · cannot be undone'],
    ['a reversible that is no bool, as it is', { level: 'low', reversible: 'false' }, 'Low · reversible "false"'],
    ['an impact that is no object, as its JSON', 'critical', '"critical"'],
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
    ['low, reversible given as a text', { level: 'low', reversible: 'false' }, true],
    ['reversible given as a number', { reversible: 0 }, true],
    ['a level that is no text', { level: 3, reversible: true }, true],
    ['an empty level', { level: '' }, true],
    ['an impact that is no object', 'low', true],
    ['a level of its own', { level: 'High', reversible: true }, false],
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
    ['a person with both', { name: 'Ada', email: 'ada@mxv.test' }, 'Ada <ada@mxv.test>'],
    ['a person by name', { name: 'Ada' }, 'Ada'],
    ['a person by e-mail', { email: '<ada@mxv.test>' }, '<<ada@mxv.test>>'],
    ['a person with more, whole', { name: 'Ada', email: 'ada@mxv.test', id: 3 }, '{"name":"Ada","email":"ada@mxv.test","id":3}'],
    ['a command named like a person, whole', { name: 'ls -la', args: ['rm', '-rf', '/'] }, '{"name":"ls -la","args":["rm","-rf","/"]}'],
    ['a person with an empty e-mail, whole', { name: 'Ada', email: '' }, '{"name":"Ada","email":""}'],
    ['a wide integer, by its digits', [new WideInteger('9007199254740993')], '[9007199254740993]'],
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
  const own = (label: string, key: string, value: unknown) => ({ label: { own: label }, path: ['context', key], value });
  const byKey = (key: string, value: unknown) => ({ label: { key }, path: ['context', key], value });
  it.each([
    ['no context', {}, [], []],
    [
      'the known rows first, in their order, then every other member by its key as written, in its order',
      {
        build_id: 7,
        org: 'mxv',
        ticket: 'MXV-12',
        requester: { name: 'Bob' },
        requested_by: { name: 'Ada', email: 'ada@mxv.test' },
        desk: 'studio',
        project: '',
        for: 'ada',
        Raised_by: 'Your own CI',
      },
      [
        own('Who asked', 'requested_by', { name: 'Ada', email: 'ada@mxv.test' }),
        own('Desk', 'desk', 'studio'),
        own('Ticket', 'ticket', 'MXV-12'),
        own('Organization', 'org', 'mxv'),
      ],
      [byKey('build_id', 7), byKey('requester', { name: 'Bob' }), byKey('project', ''), byKey('for', 'ada'), byKey('Raised_by', 'Your own CI')],
    ],
    ['the requester when nobody asked by name', { requested_by: '', requester: 'bob' }, [own('Who asked', 'requester', 'bob')], [byKey('requested_by', '')]],
    [
      'links in their place among the others, whatever they hold',
      { a: null, links: [{}, '', null], b: [] },
      [],
      [byKey('a', null), { ...own('Links', 'links', [{}, '', null]), as: 'links' }, byKey('b', [])],
    ],
    ['links that are no list', { links: 'https://x' }, [], [byKey('links', 'https://x')]],
  ])('%s', (_name, context, known, others) => {
    expect(contextRows(context)).toEqual({ known, others });
  });
});

describe('impactRows', () => {
  it('gives the known rows that carry something, then every other member but the level and reversibility', () => {
    const impact = { owner: 'ops', targets: ['main'], level: 'low', reversible: 'no', risks: [], blast_radius: 'org' };
    expect(impactRows(impact)).toEqual([
      { label: { own: 'Targets' }, path: ['impact', 'targets'], value: ['main'], as: 'list' },
      { label: { own: 'Blast radius' }, path: ['impact', 'blast_radius'], value: 'org', as: undefined },
      { label: { key: 'owner' }, path: ['impact', 'owner'], value: 'ops' },
      { label: { key: 'risks' }, path: ['impact', 'risks'], value: [] },
    ]);
  });
});

describe('bareOrQuoted', () => {
  it.each([
    ['a plain text, bare', 'deploy main', 'deploy main'],
    ['white space as signed', 'rm  -rf\t/x\n', 'rm  -rf\t/x\n'],
    ['a text that reads as a number', '42', '"42"'],
    ['a text that reads as a bool', 'true', '"true"'],
    ['a text that reads as null, spaced', ' null ', '" null "'],
    ['a text that reads as a quoted text', '"42"', '"\\"42\\""'],
    ['a text that reads as an object', '{"a":1}', '"{\\"a\\":1}"'],
    ['an empty text', '', '""'],
  ])('%s', (_name, text, drawn) => {
    expect(bareOrQuoted(text)).toBe(drawn);
  });
});

describe('jsonText', () => {
  it('writes wide integers by their digits, wherever they sit', () => {
    expect(jsonText({ ids: [1, new WideInteger('12345678901234567890')], n: null, t: '42' })).toBe('{"ids":[1,12345678901234567890],"n":null,"t":"42"}');
  });
});

describe('kindAt', () => {
  it.each([
    [['command'], 'machine'],
    [['command', 'args', 0], 'machine'],
    [['diff'], 'machine'],
    [['source'], 'machine'],
    [['source_ref'], 'machine'],
    [['kind'], 'machine'],
    [['expires_at'], 'machine'],
    [['choices', 0, 'id'], 'machine'],
    [['choices', 0, 'effect'], 'machine'],
    [['context', 'links', 0, 'url'], 'machine'],
    [['choices', 0, 'label'], 'prose'],
    [['choices', 0, 'id', 'x'], 'prose'],
    [['title'], 'prose'],
    [['facts', 'command'], 'prose'],
    [['detail'], 'prose'],
  ])('%j: %s', (path, kind) => {
    expect(kindAt(path)).toBe(kind);
  });
});

describe('cutText', () => {
  it.each([
    ['a short text, whole', 'echo hi\nrm -rf /x', 'echo hi\nrm -rf /x', ''],
    ['thirty lines, whole', 'x\n'.repeat(30), 'x\n'.repeat(30), ''],
    [
      'a text of many lines, at its thirtieth line',
      `echo hi${'\n'.repeat(500)}rm -rf /`,
      `echo hi${'\n'.repeat(30)}`,
      'Showing 30 of 501 lines and 37 of 515 characters.',
    ],
    ['one long line, at its 3000th character', '🙂'.repeat(3001), '🙂'.repeat(3000), 'Showing 1 of 1 lines and 3000 of 3001 characters.'],
  ])('%s', (_name, text, shown, note) => {
    expect(cutText(text)).toEqual({ shown, note });
  });
});

describe('effectText', () => {
  it.each([
    ['approve', 'approves'],
    ['deny', 'denies'],
    ['reject', 'reject'],
    ['escalate', 'escalate'],
    ['true', '"true"'],
    [true, 'true'],
    [{ approve: true }, '{"approve":true}'],
    [undefined, 'no effect given'],
  ])('%j: "%s"', (effect, text) => {
    expect(effectText({ id: 'x', label: 'Approve', effect })).toBe(text);
  });
});

describe('choiceLabel', () => {
  it.each([
    ['a label', { id: 'ok', label: 'Ship it' }, 'Ship it'],
    ['no label, by its id', { id: 'ok' }, 'ok'],
    ['an empty label, as it is', { id: 'ok', label: '' }, '""'],
    ['a label that is no text, as its JSON', { id: 'ok', label: { text: 'Ship' } }, '{"text":"Ship"}'],
  ])('%s', (_name, choice, text) => {
    expect(choiceLabel(choice)).toBe(text);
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
