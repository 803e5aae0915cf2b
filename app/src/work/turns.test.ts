import { describe, expect, it } from 'vitest';
import type { Turn } from './sessions';
import {
  firstLine,
  isClipped,
  isFarPastTurns,
  keptTurnsOf,
  mergeTurns,
  placeTurn,
  sealedTurnBody,
  shouldUpload,
  sinceIndex,
  takeSource,
  turnBody,
  turnText,
  userTurnLabel,
  wholeAgentTurn,
  type TurnRecord,
  type TurnSource,
} from './turns';

const agentTurn = (fields: Partial<Turn> = {}): Turn => ({
  role: 'agent',
  blocks: [
    { kind: 'text', text: 'Looking.' },
    { kind: 'thought', text: 'hmm' },
    { kind: 'tool', title: 'Read file', tool: 'read' },
    { kind: 'tool', tool: 'grep' },
    { kind: 'tool' },
    { kind: 'text', text: 'Done.' },
  ],
  ...fields,
});

describe('turnBody', () => {
  it.each([
    ['a growing agent turn', agentTurn(), undefined, { role: 'agent', text: 'Looking.\n\nDone.', final: false, tools: ['Read file', 'grep', 'tool'] }],
    [
      'a finished agent turn, its stop reason cut to 40',
      agentTurn({ blocks: [{ kind: 'text', text: 'ok' }], stopReason: 'x'.repeat(50) }),
      undefined,
      { role: 'agent', text: 'ok', final: true, stop_reason: 'x'.repeat(40) },
    ],
    [
      'a person turn from a phone message',
      { role: 'user', blocks: [{ kind: 'text', text: 'Also the footer' }] },
      { source: 'phone', message: 12 },
      { role: 'user', text: 'Also the footer', final: true, source: 'phone', message: 12 },
    ],
    ['a person turn with no source decided', { role: 'user', blocks: [] }, undefined, { role: 'user', text: '', final: true, source: 'tkh' }],
  ] as [string, Turn, TurnSource | undefined, object][])('%s', (_name, turn, decided, body) => {
    expect(turnBody(turn, decided)).toStrictEqual(body);
  });

  it('caps the text at 500,000 characters and the tools at 500 of 200 characters', () => {
    const body = turnBody(
      {
        role: 'agent',
        blocks: [
          { kind: 'text', text: 'a'.repeat(600_000) },
          ...Array.from({ length: 600 }, () => ({ kind: 'tool', title: 't'.repeat(300) })),
        ],
      },
      undefined,
    );
    expect(body.text).toHaveLength(500_000);
    expect(body.tools).toHaveLength(500);
    expect(body.tools?.[0]).toHaveLength(200);
  });

  it('cuts by characters, never through one', () => {
    const text = `${'a'.repeat(499_999)}😀😀`;
    const body = turnBody({ role: 'agent', blocks: [{ kind: 'text', text }], stopReason: '😀'.repeat(50) }, undefined);
    expect(body.text).toBe(`${'a'.repeat(499_999)}😀`);
    expect(Array.from(body.stop_reason ?? '')).toHaveLength(40);
  });
});

describe('takeSource', () => {
  it('gives turn 0 the brief and leaves the queue; later person turns take the queue in order, then tkh', () => {
    const queue: TurnSource[] = [
      { source: 'phone', message: 1 },
      { source: 'phone', message: 2 },
    ];
    expect(takeSource(0, queue)).toEqual({ source: 'brief' });
    expect(takeSource(3, queue)).toEqual({ source: 'phone', message: 1 });
    expect(takeSource(5, queue)).toEqual({ source: 'phone', message: 2 });
    expect(takeSource(7, queue)).toEqual({ source: 'tkh' });
  });
});

describe('shouldUpload', () => {
  const growing = { role: 'agent', text: 'b', final: false } as const;
  it.each([
    ['nothing sent yet', undefined, growing, 0, true],
    ['a final copy was sent', { text: 'a', final: true, at: 0 }, { ...growing, final: true }, 10_000, false],
    ['the turn is final now', { text: 'b', final: false, at: 0 }, { ...growing, final: true }, 1, true],
    ['changed after 4 s', { text: 'a', final: false, at: 0 }, growing, 4000, true],
    ['changed within 4 s', { text: 'a', final: false, at: 0 }, growing, 3999, false],
    ['unchanged after 4 s', { text: 'b', final: false, at: 0 }, growing, 9000, false],
  ] as const)('%s: %s', (_name, last, body, now, expected) => {
    expect(shouldUpload(last, body, now)).toBe(expected);
  });
});

describe('reading turns back', () => {
  it('merges by index, the new replacing the old', () => {
    const merged = mergeTurns(
      [
        { index: 1, text: 'old' },
        { index: 0, text: 'brief' },
      ],
      [
        { index: 2, text: 'new' },
        { index: 1, text: 'newer' },
      ],
    );
    expect(merged.map((t) => t.text)).toEqual(['brief', 'newer', 'new']);
  });

  it.each([
    ['final 0, 1, 2 and a running 3', [0, 1, 2].map((index) => ({ index, final: true })).concat({ index: 3, final: false }), 2],
    ['final 0 and 2, 1 missing', [{ index: 0, final: true }, { index: 2, final: true }], 0],
    ['turn 0 not final', [{ index: 0, final: false }], undefined],
    ['no turns', [], undefined],
  ])('sinceIndex of %s', (_name, turns, since) => {
    expect(sinceIndex(turns)).toBe(since);
  });

  it.each([
    [{ index: 0, source: 'brief' }, 'Brief'],
    [{ index: 3, source: 'phone', author: { name: 'Ana' } }, 'Ana · from the phone'],
    [{ index: 3, source: 'desk' }, 'You · from the desk'],
    [{ index: 3, source: 'tkh', author: { name: 'Ana' } }, 'Typed in TKH'],
    [{ index: 2, source: 'brief', author: { name: 'Ana' } }, 'Brief'],
    [{ index: 0 }, 'Brief'],
    [{ index: 4, author: { name: 'Ana' } }, 'Ana'],
  ])('labels %j as %s', (turn, label) => {
    expect(userTurnLabel(turn)).toBe(label);
  });

  it('takes the first line of the trimmed text, cut with an ellipsis', () => {
    expect(firstLine('  hello\nworld')).toBe('hello');
    expect(firstLine('abcdef', 4)).toBe('abc…');
    expect(firstLine('abcd', 4)).toBe('abcd');
  });
});

describe('isFarPastTurns', () => {
  it.each([
    ['the next turn', 5, 5, false],
    ['a gap of a thousand', 5, 1005, false],
    ['one further', 5, 1006, true],
    ['a companion fault', 3, 99_999_999, true],
  ])('%s', (_, known, index, far) => {
    expect(isFarPastTurns(known, index)).toBe(far);
  });
});

describe('placeTurn', () => {
  it('gives the turns with the new one in place, leaving those it was given as they were', () => {
    const shown = [agentTurn(), agentTurn()];
    const placed = placeTurn(shown, 3, agentTurn({ stopReason: 'end_turn' }));
    expect(placed[3]).toEqual(agentTurn({ stopReason: 'end_turn' }));
    expect(shown).toEqual([agentTurn(), agentTurn()]);
  });
});

describe('turnText', () => {
  it.each<[string, Turn, string]>([
    ['joins the texts, leaving out thoughts and tools', agentTurn(), 'Looking.\n\nDone.'],
    ['reads a text block TKH gave without its text as empty', { role: 'agent', blocks: [{ kind: 'text' }, { kind: 'text', text: 'Done.' }] }, '\n\nDone.'],
  ])('%s', (_, turn, text) => {
    expect(turnText(turn)).toBe(text);
  });
});

describe('wholeAgentTurn', () => {
  const said = (text: string, fields: Partial<Turn> = {}): Turn => ({ role: 'agent', blocks: [{ kind: 'text', text }], ...fields });
  const clipped: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Long report', clipped: true }], stopReason: 'end_turn' };
  const kept = (text: string, final = true): TurnRecord => ({ index: 3, role: 'agent', text, final });
  it.each<[string, Turn | undefined, TurnRecord | undefined, string | null]>([
    ['told whole with its stop reason', said('Fixed.', { stopReason: 'end_turn' }), kept('Older.'), 'Fixed.'],
    ['told clipped, the record holding the whole text TKH exported', clipped, kept('Long report and its outcome'), 'Long report and its outcome'],
    ['told clipped, the record holding only that clipped text, sealed once TKH no longer knew it', clipped, kept('Long report'), null],
    ['told unended, the record holding that text sealed', said('Writing: more'), kept('Writing: more'), null],
    ['told unended, the record holding a later copy TKH gave whole', said('Writing: more'), kept('Fixed.'), 'Fixed.'],
    ['told clipped, the record holding it unfinished', clipped, kept('Long report and its outcome', false), null],
    ['not told since a restart, the record holding it final', undefined, kept('Fixed.'), 'Fixed.'],
    ['not told, the record holding it final without its text', undefined, { index: 3, role: 'agent', final: true }, null],
    ['not told, the record holding it final and empty', undefined, kept(''), ''],
    ["not told, the record's copy a person's", undefined, { index: 3, role: 'user', text: 'Go on.', final: true }, null],
    ['neither told nor kept', undefined, undefined, null],
  ])('%s', (_, told, copy, whole) => {
    expect(wholeAgentTurn(told, copy)).toBe(whole);
  });
});

describe('isClipped', () => {
  const turn = (...blocks: { kind: string; clipped?: boolean }[]): Turn => ({ role: 'agent', blocks: blocks.map((b) => ({ text: 'x', ...b })) });
  it.each<[string, Turn, boolean]>([
    ['a text clipped among whole ones', turn({ kind: 'text' }, { kind: 'text', clipped: true }, { kind: 'tool' }), true],
    ['a thought clipped', turn({ kind: 'thought', clipped: true }), true],
    ['a notice clipped', turn({ kind: 'notice', clipped: true }), true],
    ['only a tool marked clipped', turn({ kind: 'tool', clipped: true }), false],
    ['nothing clipped', turn({ kind: 'text' }, { kind: 'thought' }), false],
  ])('%s', (_name, told, clipped) => {
    expect(isClipped(told)).toBe(clipped);
  });
});

describe('a record read back', () => {
  it('keeps the turns with a whole index, their fields of the right kind and their tools that are texts', () => {
    const reply = [null, { index: 1.5, text: 'half' }, { index: '2' }, { index: 3, role: 'agent', text: 7, final: true, tools: ['Read', 4] }, { index: 4, tools: 'Read' }];
    expect(keptTurnsOf(reply)).toStrictEqual([
      { index: 3, role: 'agent', final: true, tools: ['Read'] },
      { index: 4 },
    ]);
  });

  it.each<[string, TurnRecord, object]>([
    ['an agent turn without a text', { index: 3, role: 'agent', final: false, tools: ['Read'] }, { role: 'agent', text: '', final: true, tools: ['Read'] }],
    ['a person turn from the phone', { index: 3, role: 'user', text: 'Go on.', source: 'phone', message: 12 }, { role: 'user', text: 'Go on.', final: true, source: 'phone', message: 12 }],
    ['a person turn of no known source', { index: 3, role: 'user', text: 'Go on.', source: 'fax' }, { role: 'user', text: 'Go on.', final: true, source: 'tkh' }],
    ['a brief without a source', { index: 0, role: 'user' }, { role: 'user', text: '', final: true, source: 'brief' }],
    ['a first turn typed in TKH', { index: 0, role: 'user', text: 'Go on.', source: 'tkh' }, { role: 'user', text: 'Go on.', final: true, source: 'tkh' }],
  ])('seals %s as it stands', (_name, record, body) => {
    expect(sealedTurnBody(record)).toStrictEqual(body);
  });

  it.each(['brief', 'phone', 'desk', 'tkh'])('keeps the source %s of a person turn', (source) => {
    expect(sealedTurnBody({ index: 2, role: 'user', text: 'Go on.', source }).source).toBe(source);
  });
});
