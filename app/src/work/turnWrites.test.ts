import { describe, expect, it } from 'vitest';
import type { ConversationRow, Turn } from './sessions';
import { finalOnRecord, saysConversationGone, sealedTurns, turnsForGood } from './turnWrites';
import type { TurnBody, TurnRecord } from './turns';

const agent = (text: string, stopReason?: string): Turn => ({ role: 'agent', blocks: [{ kind: 'text', text }], ...(stopReason ? { stopReason } : {}) });
const person = (text: string): Turn => ({ role: 'user', blocks: [{ kind: 'text', text }] });
const row = (status: string, turns?: number): ConversationRow => ({ id: 'c1', status, ...(turns === undefined ? {} : { turns }) });

describe('a turn final on its record', () => {
  it.each([
    ['an agent turn TKH gave with its stop reason', agent('Done.', 'end_turn'), false, true],
    ['an agent turn cut by a cancel, given with its stop reason', agent('Stopped in the middle.', 'cancelled'), false, true],
    ['an agent turn still being written', agent('Stopped in the mid'), false, false],
    ['a person turn', person('Go on'), false, true],
    ['an agent turn unfinished whose agent writes no more', agent('Stopped in the mid'), true, true],
  ])('%s', (_, turn, writesNoMore, final) => {
    expect(finalOnRecord(turn, writesNoMore)).toBe(final);
  });
});

describe('the turns TKH gave are every turn for good', () => {
  const ended = [person('brief'), agent('one', 'end_turn')];
  it.each([
    ['idle, every turn ended and counted', ended, row('idle', 2), true],
    ['no row known, every turn ended', ended, undefined, true],
    ['the row counts no turns', ended, row('idle'), true],
    ['the agent still works', ended, row('busy', 2), false],
    ['the agent is starting', ended, row('starting', 2), false],
    ['idle told before the last turn ended', [person('brief'), agent('one')], row('idle', 2), false],
    ['no row known and the last turn not ended', [person('brief'), agent('one')], undefined, false],
    ['no row known and the agent yet to answer the brief', [person('brief')], undefined, false],
    ['no row known and the agent yet to answer the person’s last turn', [person('brief'), agent('one', 'end_turn'), person('Go on')], undefined, false],
    ['no row known and no turn given', [], undefined, false],
    ['idle, the agent stopped before it answered the last person’s turn', [person('brief')], row('idle', 1), true],
    ['the row counts a turn not given', ended, row('idle', 3), false],
    ['a gap among the turns', [person('brief'), null, agent('two', 'end_turn')], row('idle', 3), false],
    ['the agent failed with its turn ended', ended, row('failed', 2), true],
  ])('%s', (_, turns, at, forGood) => {
    expect(turnsForGood(turns, at)).toBe(forGood);
  });

  it.each([
    ['its record holds it final', [1], true],
    ['its record holds it, not final', [], false],
  ])('an unended turn is for good when %s', (_, heldFinal, forGood) => {
    expect(turnsForGood([person('brief'), agent('Working: step 2 of 3, halfway')], row('idle', 2), (index) => heldFinal.includes(index))).toBe(forGood);
  });
});

describe('TKH no longer knows the conversation', () => {
  it.each([
    ['unknown: no such conversation', { kind: 'unknown', message: 'No such conversation.' }, true],
    ['unknown: no conversation, as the desk fake says it', { kind: 'unknown', message: 'unknown: no conversation c1' }, true],
    ['unknown: no such turn', { kind: 'unknown', message: 'No such turn.' }, false],
    ['a failed export', { kind: 'app', message: 'The export failed.' }, false],
    ['a failed export that names the conversation', { kind: 'app', message: 'The conversation c1 could not be exported.' }, false],
    ['a service error that names a conversation', { status: 404, kind: 'http', message: 'No such conversation.' }, false],
    ['TKH away', { kind: 'disconnected', message: 'TKH is not running' }, false],
    ['a service error', { status: 404, message: 'Not found.', kind: 'http' }, false],
    ['not an error', 'no such conversation', false],
  ])('%s', (_, error, gone) => {
    expect(saysConversationGone(error)).toBe(gone);
  });
});

describe('the record of a conversation TKH no longer knows, sealed', () => {
  const kept = (index: number, role: string, text: string, final: boolean): TurnRecord => ({ index, role, text, final });
  const agentBody = (text: string): TurnBody => ({ role: 'agent', text, final: false });
  const personBody: TurnBody = { role: 'user', text: 'Also the header', final: true, source: 'desk' };
  it.each<[string, TurnRecord[], [number, TurnBody][], [number, string, boolean][]]>([
    ['an unfinished copy goes final as it stands', [kept(1, 'agent', 'Writing', false)], [], [[1, 'Writing', true]]],
    // The later word never reached the record, as the service refused it: the record's copy is older.
    ['a turn TKH told later than the copy goes final as told', [kept(3, 'agent', 'Writing T4: more', false)], [[3, agentBody('Long report T7')]], [[3, 'Long report T7', true]]],
    ['a copy held final stays', [kept(1, 'agent', 'Done.', true)], [[1, agentBody('Done. And more')]], []],
    ['a told turn the record lacks goes final', [kept(0, 'user', 'brief', true)], [[1, agentBody('Half')]], [[1, 'Half', true]]],
    ["a person's turn keeps where it came from", [kept(2, 'user', 'Also the hea', false)], [[2, personBody]], [[2, 'Also the header', true]]],
    ['turns go in order of their index', [kept(4, 'agent', 'b', false), kept(2, 'agent', 'a', false)], [], [[2, 'a', true], [4, 'b', true]]],
    ['a copy of no known role is left alone', [kept(1, 'tool', 'x', false)], [], []],
  ])('%s', (_, held, told, sent) => {
    const sealed = sealedTurns(held, new Map(told));
    expect(sealed.map(([index, body]) => [index, body.text, body.final])).toEqual(sent);
  });

  it("keeps a person's turn's source from what TKH told", () => {
    expect(sealedTurns([], new Map([[2, personBody]]))).toEqual([[2, { ...personBody, final: true }]]);
  });
});
