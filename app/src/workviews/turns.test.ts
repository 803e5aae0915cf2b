import { describe, expect, it } from 'vitest';
import { firstLine, mergeTurns, sinceIndex, userTurnLabel, type TurnRecord } from './turns';

const turn = (index: number, final = true, fields: Partial<TurnRecord> = {}): TurnRecord => ({
  index,
  role: index % 2 === 0 ? 'user' : 'agent',
  text: `turn ${index}`,
  final,
  ...fields,
});

describe('sinceIndex', () => {
  it.each<[string, TurnRecord[], number | undefined]>([
    ['no turns', [], undefined],
    ['turn 0 open', [turn(0, false), turn(1)], undefined],
    ['turn 0 missing', [turn(1), turn(2)], undefined],
    ['final 0 to 2, 3 open', [turn(0), turn(1), turn(2), turn(3, false)], 2],
    ['final 0 and 2, 1 missing', [turn(0), turn(2)], 0],
    ['all final', [turn(0), turn(1)], 1],
  ])('%s', (_case, turns, since) => {
    expect(sinceIndex(turns)).toBe(since);
  });
});

describe('mergeTurns', () => {
  it('replaces turns of the same index and keeps the list in index order', () => {
    const merged = mergeTurns([turn(0), turn(1), turn(3, false)], [turn(3), turn(2)]);
    expect(merged.map((t) => [t.index, t.final])).toEqual([
      [0, true],
      [1, true],
      [2, true],
      [3, true],
    ]);
  });
});

describe('userTurnLabel', () => {
  it.each<[Partial<TurnRecord>, string]>([
    [{ index: 0, source: 'brief' }, 'Brief'],
    [{ index: 4, source: 'phone', author: { name: 'Ada' } }, 'Ada · from the phone'],
    [{ index: 4, source: 'desk', author: null }, 'You · from the desk'],
    [{ index: 4, source: 'tkh', author: { name: 'Ada' } }, 'Typed in TKH'],
    [{ index: 0 }, 'Brief'],
    [{ index: 2, author: { name: 'Ada' } }, 'Ada'],
    [{ index: 2, source: 'fax' }, 'You'],
  ])('%j', (fields, label) => {
    expect(userTurnLabel({ ...turn(0), ...fields })).toBe(label);
  });
});

describe('firstLine', () => {
  it.each([
    ['  Fix the login\nthen the rest', 'Fix the login'],
    ['x'.repeat(110), 'x'.repeat(110)],
    ['x'.repeat(111), `${'x'.repeat(109)}…`],
  ])('%j', (text, line) => {
    expect(firstLine(text)).toBe(line);
  });
});
