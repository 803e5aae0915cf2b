import { describe, expect, it } from 'vitest';
import { outcomeText } from '../test/workEngine';
import { afterUnread, decideOutcomes, lateOutcome, mayEndWithOutcome, replacedRunOwes, type LateTurn } from './outcomeDecision';
import { newSession, type ConversationRow, type Turn, type WorkSession } from './sessions';
import { turnText } from './turns';

const started = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 });
const running: WorkSession = { ...started, conversation: 'c1', window: 'w1', status: 'running', last_turn: 0 };

const text = (role: string, words: string, stopReason: string | null = 'end_turn', clipped = false): Turn => ({
  role,
  blocks: [{ kind: 'text', text: words, ...(clipped ? { clipped } : {}) }],
  ...(role === 'agent' && stopReason ? { stopReason } : {}),
});
const prompt = text('user', 'Fix the login form.');
const outcome = text('agent', outcomeText('done', ['npm test passed']));
const plain = text('agent', 'Plain answer.');
const writing = text('agent', 'Writing…', null);
const clippedOutcome = text('agent', 'Checked the login form again. '.repeat(10), 'end_turn', true);
const person = text('user', 'Also handle receipts.');
const step = text('agent', 'Reading the code.', 'tool_use');
const cut = text('agent', 'Stopped in the middle.', 'cancelled');
const cutClipped = text('agent', 'Stopped in the middle of the report. '.repeat(10), 'cancelled', true);
const idle = (turns: number): ConversationRow => ({ id: 'c1', status: 'idle', turns });

const finished = (decided: ReturnType<typeof decideOutcomes>) => decided?.finishes.map((ask) => ask.turn) ?? null;

describe('an idle row ends the run at the last turn it counts, when the agent ended it', () => {
  const cases: [string, WorkSession, Turn[], ConversationRow, number[] | null][] = [
    ['the agent ended its turn', running, [prompt, outcome], idle(2), [1]],
    ['an ended turn with no outcome block', running, [prompt, plain], idle(2), [1]],
    ['the agent had not ended its turn', running, [prompt, writing], idle(2), null],
    ["the person's turn is the last", running, [prompt, outcome, person], idle(3), null],
    ['turns written since the idle are left to their own events', running, [prompt, outcome, person, writing], idle(2), [1]],
    ['a row that counts none takes every turn read', running, [prompt, outcome], { id: 'c1', status: 'idle' }, [1]],
    ['a row that counts no turns takes every turn read', running, [prompt, outcome], { id: 'c1', status: 'idle', turns: 0 }, [1]],
    ["a conversation of the agent's ended turn alone", running, [plain], idle(1), [0]],
    ['a run that holds no turn yet', { ...running, last_turn: null }, [plain], idle(1), [0]],
    ['a paused run', { ...running, status: 'paused' }, [prompt, outcome], idle(2), [1]],
    ['a run waiting on a gate', { ...running, status: 'waiting' }, [prompt, outcome], idle(2), [1]],
    ['a done run is not followed', { ...running, status: 'done', finished_turn: 1 }, [prompt, outcome], idle(2), null],
    ['a cancelled run is not followed', { ...running, status: 'cancelled' }, [prompt, outcome], idle(2), null],
    ['no turns read', running, [], idle(2), null],
    ['a read that lacks the last turn the row counts', running, [prompt, step], idle(3), null],
    ['a read that lacks the last turn, with an answered outcome before it', running, [prompt, outcome, person, step], idle(5), [1]],
  ];

  it.each(cases)('%s', (_name, session, turns, row, finishes) => {
    const decided = decideOutcomes(session, turns, row, 5000);
    expect(finished(decided)).toEqual(finishes);
    if (decided) expect(decided.session.last_turn).toBe(Math.min(turns.length, row.turns || turns.length) - 1);
  });
});

describe("an idle row that counts fewer turns than the run holds is older than the run: it neither ends the run nor sets it back", () => {
  const cases: [string, WorkSession, Turn[], ConversationRow, number[] | null, number | null][] = [
    ['a row from before the person took the run up', { ...running, last_turn: 3 }, [prompt, plain, person, outcome], idle(2), null, null],
    ['a row from before, with an outcome the person answered', { ...running, last_turn: 3 }, [prompt, outcome, person, writing], idle(2), [1], 3],
    ['a row that counts the turns the run holds', { ...running, last_turn: 1 }, [prompt, outcome], idle(2), [1], 1],
    ['a row that counts more turns than the run holds', { ...running, last_turn: 1 }, [prompt, plain, person, outcome], idle(4), [3], 3],
  ];

  it.each(cases)('%s', (_name, session, turns, row, finishes, lastTurn) => {
    const decided = decideOutcomes(session, turns, row, 5000);
    expect(finished(decided)).toEqual(finishes);
    expect(decided?.session.last_turn ?? null).toBe(lastTurn);
  });
});

describe('a turn TKH cut short at a cancel is no outcome: the idle after it ends the run cancelled', () => {
  const cases: [string, WorkSession, Turn[], string | null, number[] | null][] = [
    ['the last turn cut short', running, [prompt, cut], 'cancelled', []],
    ['the last turn cut short, clipped', running, [prompt, cutClipped], 'cancelled', []],
    ['a paused run', { ...running, status: 'paused' }, [prompt, cut], 'cancelled', []],
    ['a cut turn the person answered is none, while the agent works', running, [prompt, cutClipped, person, writing], null, null],
    ['a cut turn the person answered is none, at the idle', running, [prompt, cutClipped, person, plain], 'running', [3]],
  ];

  it.each(cases)('%s', (_name, session, turns, status, finishes) => {
    const decided = decideOutcomes(session, turns, turns.at(-1) === writing ? null : idle(turns.length), 5000);
    expect(finished(decided)).toEqual(finishes);
    expect(decided?.session.status ?? null).toBe(status);
    if (decided) expect(decided.session.last_turn).toBe(turns.length - 1);
  });
});

describe('the outcomes the person answered are finished before the last, in order, each once', () => {
  const cases: [string, WorkSession, Turn[], number | undefined, number[] | null][] = [
    ['an answered outcome, then the last', running, [prompt, outcome, person, plain], undefined, [1, 3]],
    ['an answer with no outcome block is no outcome', running, [prompt, plain, person, outcome], undefined, [3]],
    ['an answered turn TKH clipped may carry one', running, [prompt, clippedOutcome, person, plain], undefined, [1, 3]],
    // TKH's reply is read as it comes: a turn it gave as null is no answer.
    ['an outcome followed by a turn TKH gave as null', running, [prompt, outcome, null as unknown as Turn, plain], undefined, [3]],
    ['an answered outcome on record', { ...running, finished_turn: 1 }, [prompt, outcome, person, plain], undefined, [3]],
    ['looked for from a later turn', running, [prompt, outcome, person, plain], 2, [3]],
    ['looked for from the answered turn', running, [prompt, outcome, person, plain], 1, [1, 3]],
    ['an outcome the agent wrote on after, unanswered', running, [prompt, outcome, plain], undefined, [2]],
    ['a later turn on record than the last read', { ...running, finished_turn: 5 }, [prompt, outcome, person, plain], 0, []],
    ['the last outcome on record: none again', { ...running, finished_turn: 3 }, [prompt, outcome, person, plain], undefined, []],
    ['looked for from an earlier turn, the last one on record tells from its text', { ...running, finished_turn: 3 }, [prompt, outcome, person, plain], 0, [3]],
  ];

  it.each(cases)('%s', (_name, session, turns, from, finishes) => {
    expect(finished(decideOutcomes(session, turns, idle(turns.length), 5000, { from }))).toEqual(finishes);
  });
});

describe("an answered turn may end its run with an outcome only when it is the agent's ended turn with an outcome block, or clipped", () => {
  const cases: [string, Turn | undefined, boolean][] = [
    ['no turn', undefined, false],
    ["the agent's ended turn with an outcome block", outcome, true],
    ["the agent's ended turn with none", plain, false],
    ["the agent's ended turn TKH clipped", clippedOutcome, true],
    ["the agent's turn not ended, with an outcome block", text('agent', outcomeText('done'), null), false],
    ["the person's turn with an outcome block", text('user', outcomeText('done')), false],
    ["the agent's turn TKH cut short at a cancel, clipped", cutClipped, false],
    ["the agent's turn TKH cut short at a cancel, with an outcome block", text('agent', outcomeText('done'), 'cancelled'), false],
  ];

  it.each(cases)('%s', (_name, turn, may) => {
    expect(mayEndWithOutcome(turn)).toBe(may);
  });
});

describe('while the agent works, only the outcomes the person answered before the last turn are owed', () => {
  const cases: [string, Turn[], number[] | null][] = [
    ['an answered outcome', [prompt, outcome, person], [1]],
    ['an answered outcome, the agent writing on', [prompt, outcome, person, writing], [1]],
    ['the last turn ended, though the agent works on', [prompt, outcome], null],
    ['an answer with no outcome block', [prompt, plain, person], null],
    ['nothing answered', [prompt, writing], null],
  ];

  it.each(cases)('%s', (_name, turns, finishes) => {
    const decided = decideOutcomes(running, turns, null, 5000);
    expect(finished(decided)).toEqual(finishes);
    // The run is caught up to the turns the person wrote since, and goes on.
    if (decided) expect(decided.session).toMatchObject({ status: 'running', last_turn: turns.length - 1 });
  });
});

describe('a finish carries the text as read only when the read is whole', () => {
  const at = (turn: Turn, when: string): Turn => ({ ...turn, at: when });
  const cases: [string, Turn[], boolean, object][] = [
    ['an answered turn', [prompt, outcome, person, plain], false, { turn: 1, answered: true, clipped: false, text: outcomeText('done', ['npm test passed']) }],
    ['an answered turn TKH clipped', [prompt, clippedOutcome, person, plain], false, { turn: 1, answered: true, clipped: true }],
    ['the last turn, read by an idle', [prompt, plain], false, { turn: 1, answered: false, clipped: false }],
    ["the last turn of a take-up's read", [prompt, plain], true, { turn: 1, answered: false, clipped: false, text: 'Plain answer.' }],
    ['a turn TKH says when it wrote', [prompt, at(plain, '1970-01-01T00:00:03.000Z')], false, { turn: 1, endedAt: 3000 }],
    ['a turn TKH says it wrote after now', [prompt, at(plain, '1970-01-01T00:00:09.000Z')], false, { turn: 1, endedAt: undefined }],
  ];

  it.each(cases)('%s', (_name, turns, takenUp, ask) => {
    const decided = decideOutcomes(running, turns, idle(turns.length), 5000, { takenUp });
    expect(decided?.finishes[0]).toEqual(expect.objectContaining(ask));
    if (!('text' in ask)) expect(decided?.finishes[0]).not.toHaveProperty('text');
  });
});

describe("a run a start replaced owes the outcome of a take-up the person wrote in TKH before the start, told after it", () => {
  const at = (minute: number) => Date.parse(`2026-01-01T10:${String(minute).padStart(2, '0')}:00.000Z`);
  const wrote = (minute: number): Turn => ({ ...person, at: new Date(at(minute)).toISOString() });
  const base = { ...running, started_at: new Date(at(0)).toISOString(), last_turn: 1 };
  const cancelled: WorkSession = { ...base, status: 'cancelled', ended_at: new Date(at(10)).toISOString() };
  const done: WorkSession = { ...base, status: 'done', ended_at: new Date(at(10)).toISOString(), finished_turn: 1 };
  const startedAt = at(20);
  const told = (turn: Turn, taking: Turn | undefined, index = 3, around: Pick<LateTurn, 'next' | 'row'> = { next: undefined, row: idle(index + 1) }): LateTurn => ({
    index,
    turn,
    ...around,
    taking: taking && [index - 1, taking],
    written: typeof taking?.at === 'string' ? Date.parse(taking.at) : NaN,
  });
  const answeredBy = (next: Turn) => ({ next, row: { id: 'c1', status: 'busy', turns: 5 } });
  const cases: [string, WorkSession, LateTurn, { turn: number; text?: string; answered: boolean; clipped: boolean } | null][] = [
    ['the agent ended its reply to a take-up of a cancelled run', cancelled, told(outcome, wrote(15)), { turn: 3, text: turnText(outcome), answered: false, clipped: false }],
    ['a reply with no outcome block is the outcome all the same', cancelled, told(plain, wrote(15)), { turn: 3, text: 'Plain answer.', answered: false, clipped: false }],
    ['a take-up of a done run', done, told(outcome, wrote(15)), { turn: 3, text: turnText(outcome), answered: false, clipped: false }],
    ['a reply TKH clipped is read from its export', cancelled, told(clippedOutcome, wrote(15)), { turn: 3, answered: false, clipped: true }],
    ['the person answered the outcome block before TKH said idle', cancelled, told(outcome, wrote(15), 3, answeredBy(person)), { turn: 3, text: turnText(outcome), answered: true, clipped: false }],
    ['the person answered a clipped reply, whose export tells', cancelled, told(clippedOutcome, wrote(15), 3, answeredBy(person)), { turn: 3, answered: true, clipped: true }],
    ['the person answered a reply with no outcome block: the run went on', cancelled, told(plain, wrote(15), 3, answeredBy(person)), null],
    ['TKH has not said idle yet', cancelled, told(outcome, wrote(15), 3, { next: undefined, row: { id: 'c1', status: 'busy', turns: 4 } }), null],
    ['TKH said idle before the reply came', cancelled, told(outcome, wrote(15), 3, { next: undefined, row: idle(3) }), null],
    ['no row of TKH on the conversation', cancelled, told(outcome, wrote(15), 3, { next: undefined, row: undefined }), null],
    ['the person wrote before the cancel: the reply is no take-up', cancelled, told(outcome, wrote(5)), null],
    ['the person wrote after the start: the start replaced the run first', cancelled, told(outcome, wrote(25)), null],
    ['the person wrote at the very time of the start: the start replaced the run first', cancelled, told(outcome, wrote(20)), null],
    ["the person's turn tells no time", cancelled, told(outcome, person), null],
    ["no person's turn was heard before the reply", cancelled, told(outcome, undefined), null],
    ['the agent still writes its reply', cancelled, told(writing, wrote(15)), null],
    ['TKH cut the reply short at a cancel', cancelled, told(cut, wrote(15)), null],
    ['the reply is on record already', { ...done, status: 'done', finished_turn: 3, last_turn: 3 }, told(outcome, wrote(15)), null],
    ['the turn of a done run its finish recorded', done, told(outcome, { ...prompt, at: new Date(at(0)).toISOString() }, 1), null],
  ];

  it.each(cases)('%s', (_name, replaced, late, expected) => {
    const ask = lateOutcome(replaced, startedAt, late, at(30));
    expect(ask && { turn: ask.turn, text: ask.text, answered: ask.answered, clipped: ask.clipped }).toEqual(expected && { text: undefined, ...expected });
  });
});

describe('a finish whose ended turn cannot be read now', () => {
  it.each([
    ["TKH's export failed while it still holds the conversation", 'unexported', 'owe'],
    // Left to the next connection, a later turn's finish owed behind it would go first and put this
    // outcome behind the run's finished turn for good.
    ['TKH went away', 'disconnected', 'owe'],
    ['TKH no longer knows the conversation', 'gone', 'end deleted'],
  ] as const)('%s: %s gives %s', (_, unread, then) => {
    expect(afterUnread(unread)).toBe(then);
  });
});

describe('a connection reading the conversation of a run a start replaced decides what that run still owes', () => {
  const at = (minute: number) => Date.parse(`2026-01-01T10:${String(minute).padStart(2, '0')}:00.000Z`);
  const wrote = (minute: number): Turn => ({ ...person, at: new Date(at(minute)).toISOString() });
  const replaced: WorkSession = { ...running, status: 'cancelled', started_at: new Date(at(0)).toISOString(), ended_at: new Date(at(10)).toISOString(), last_turn: 1 };
  const busy = (turns: number): ConversationRow => ({ id: 'c1', status: 'busy', turns });
  const outcomeAt = (turn: number) => ({ turn, text: turnText(outcome), answered: false, clipped: false });
  const cases: [string, Turn[], ConversationRow, ReturnType<typeof outcomeAt> | 'watch' | null][] = [
    ['the take-up before the start got its outcome', [prompt, plain, wrote(15), outcome], idle(4), outcomeAt(3)],
    ["no person's turn in the conversation", [plain, plain, outcome], idle(3), null],
    ['the take-up got an outcome the person answered, then another ended', [prompt, plain, wrote(15), outcome, wrote(16), outcome], idle(6), outcomeAt(5)],
    ['the person answered the outcome after the start: the one before it is owed', [prompt, plain, wrote(15), outcome, wrote(25)], busy(5), { ...outcomeAt(3), answered: true }],
    ['the agent still answers the take-up', [prompt, plain, wrote(15), writing], busy(4), 'watch'],
    ['TKH has the take-up, not yet the reply', [prompt, plain, wrote(15)], busy(3), 'watch'],
    ['nothing was written past the run', [prompt, plain], idle(2), null],
    ['the person wrote only after the start', [prompt, plain, wrote(25), outcome], idle(4), null],
    ['the reply was cut at a cancel', [prompt, plain, wrote(15), cut], idle(4), null],
    ['an outcome before the run ended is none of the take-up', [prompt, outcome], idle(2), null],
  ];

  it.each(cases)('%s', (_name, turns, row, expected) => {
    const owes = replacedRunOwes(replaced, at(20), turns, row, at(30));
    const shown = owes && owes !== 'watch' ? { turn: owes.turn, text: owes.text, answered: owes.answered, clipped: owes.clipped } : owes;
    expect(shown).toEqual(expected);
  });
});
