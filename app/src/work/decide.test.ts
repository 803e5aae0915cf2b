import { describe, expect, it } from 'vitest';
import type { HeardConversation } from './conversation';
import { askCancel, cancelOverFinish, cancelOwnsRun, countedAtCancel, decideCancel } from './decide';
import { deletedInTkh, newSession, resumedSession, type ConversationRow, type Turn, type WorkSession } from './sessions';

const started = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 });
const cancelled: WorkSession = { ...started, conversation: 'c1', window: 'w1', status: 'cancelled', last_turn: 2, cancel_owed: 'c1' };

const agent: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Working.' }] };
const person: Turn = { role: 'user', blocks: [{ kind: 'text', text: 'Go on.' }] };

function heard(fields: Partial<Omit<HeardConversation, 'turns'> & { turns: [number, Turn][] }> = {}): HeardConversation {
  const { turns, cancelAnswered = false, gone = false, cancelAskedHere = true, endedByAgentHere = false, readHere = false } = fields;
  return { turns: new Map(turns ?? []), cancelAnswered, gone, cancelAskedHere, endedByAgentHere, readHere };
}

const personAt = (at: number): Turn => ({ ...person, at: new Date(at).toISOString() });
const endedAt4000: WorkSession = { ...cancelled, ended_at: new Date(4000).toISOString() };

const busy: ConversationRow = { id: 'c1', status: 'busy', turns: 3 };
const idle: ConversationRow = { id: 'c1', status: 'idle', turns: 3 };
const stop = { method: 'agent.cancel', params: { w: 'w1', conversation: 'c1' } };
const read = { method: 'agent.open', params: { w: 'w1', conversation: 'c1' } };

describe('a cancel is owed to TKH until TKH says the agent stopped or no longer knows the conversation', () => {
  const cases: [string, WorkSession, HeardConversation, ConversationRow | undefined, boolean, 'kept' | 'ended', object[]][] = [
    ['nothing owed', { ...cancelled, cancel_owed: null }, heard(), busy, false, 'kept', []],
    ['no word from TKH yet', cancelled, heard(), busy, false, 'kept', [stop]],
    ['no row nor turn from TKH on this connection: read first', cancelled, heard(), undefined, false, 'kept', [read]],
    ['no row from TKH, and the read gave nothing', cancelled, heard(), undefined, true, 'kept', [stop]],
    ['no row from TKH, and the read gave the turns', cancelled, heard({ turns: [[0, person], [1, agent], [2, agent]], readHere: true }), undefined, false, 'kept', [stop]],
    ['no row from TKH, and the read gave no turn', cancelled, heard({ readHere: true }), undefined, false, 'kept', [stop]],
    ['no row from TKH, and turns told but none read: the person may have written past them', cancelled, heard({ turns: [[0, person], [1, agent]] }), undefined, false, 'kept', [read]],
    ['no row from TKH, turns told and a read that gave the turns past them', cancelled, heard({ turns: [[0, person], [1, agent], [2, agent]], readHere: true }), undefined, false, 'kept', [stop]],
    ['answered while the agent still works: TKH tells the stop', cancelled, heard({ cancelAnswered: true }), busy, false, 'kept', []],
    ['answered, and the agent is idle', cancelled, heard({ cancelAnswered: true }), idle, false, 'ended', []],
    ['answered, and TKH lists no row', cancelled, heard({ cancelAnswered: true }), undefined, false, 'ended', []],
    ['answered while the agent starts', cancelled, heard({ cancelAnswered: true }), { ...busy, status: 'starting' }, false, 'kept', []],
    ['TKH no longer knows the conversation', cancelled, heard({ gone: true }), busy, false, 'ended', []],
    ['cancelled on this connection, its row idle: the row may be older than the click', cancelled, heard(), idle, false, 'kept', [stop]],
    ['cancelled before this connection, and its row says the agent is idle', cancelled, heard({ cancelAskedHere: false }), idle, false, 'ended', []],
    ['cancelled before this connection, its row idle as the agent ended a turn of its own accord since: TKH passes on what the person queued', cancelled, heard({ cancelAskedHere: false, endedByAgentHere: true }), idle, false, 'kept', [stop]],
    ['cancelled before this connection, and its row says the agent works', cancelled, heard({ cancelAskedHere: false }), busy, false, 'kept', [stop]],
    ['cancelled before this connection, with no row on it', cancelled, heard({ cancelAskedHere: false }), undefined, false, 'kept', [read]],
    ['cancelled before this connection, and its row says the agent starts', cancelled, heard({ cancelAskedHere: false }), { ...busy, status: 'starting' }, false, 'kept', [stop]],
    ['cancelled before this connection, a new run of the ticket replaced it, and its agent is idle', { ...cancelled, status: 'running', conversation: 'c2' }, heard({ cancelAskedHere: false }), idle, false, 'ended', []],
    ['the run was taken up again', resumedSession(cancelled, 'c1', 5000, 3), heard(), busy, false, 'kept', []],
    ['a new run of the ticket replaced it', { ...cancelled, status: 'running', conversation: 'c2' }, heard(), busy, false, 'kept', [stop]],
    ['a new run of the ticket replaced it, its window not open yet', { ...cancelled, status: 'starting', conversation: '', window: '' }, heard(), busy, false, 'kept', []],
    ['a new run of the ticket replaced it, and TKH answered the stop', { ...cancelled, status: 'running', conversation: 'c2' }, heard({ cancelAnswered: true }), idle, false, 'ended', []],
    ['the person wrote past the cancel: the take-up ends it', cancelled, heard({ turns: [[3, person]] }), { ...busy, turns: 4 }, false, 'kept', []],
    ['the person wrote before the cancel', cancelled, heard({ turns: [[1, person], [2, agent]] }), busy, false, 'kept', [stop]],
    ['TKH tells the person wrote past the last turn before the cancel', endedAt4000, heard({ turns: [[3, personAt(3000)]] }), { ...busy, turns: 4 }, false, 'kept', [stop]],
    ['TKH tells the person wrote past the last turn after the cancel', endedAt4000, heard({ turns: [[3, personAt(4500)]] }), { ...busy, turns: 4 }, false, 'kept', []],
    ['TKH counts turns it has not told: read first', cancelled, heard(), { ...busy, turns: 5 }, false, 'kept', [read]],
    ['TKH counts turns the read could not give', cancelled, heard(), { ...busy, turns: 5 }, true, 'kept', [stop]],
    ['every turn TKH counts was told', cancelled, heard({ turns: [[3, agent], [4, agent]] }), { ...busy, turns: 5 }, false, 'kept', [stop]],
    ['a turn told past some not told, with no row: read first', cancelled, heard({ turns: [[5, agent]] }), undefined, false, 'kept', [read]],
    ['a turn told past some not told, past the row too: read first', cancelled, heard({ turns: [[3, agent], [5, agent]] }), { ...busy, turns: 4 }, false, 'kept', [read]],
    ['turns told up to the last stand for none TKH counts past it', cancelled, heard({ turns: [[0, person], [1, agent], [2, agent]] }), { ...busy, turns: 4 }, false, 'kept', [read]],
  ];

  it.each(cases)('%s', (_name, session, word, row, wasRead, ask, calls) => {
    const decided = decideCancel(session, word, row, 5000, wasRead);
    if (ask === 'kept') expect(decided.session).toBe(session);
    else expect(decided.session).toEqual({ ...session, cancel_owed: null });
    expect(decided.calls).toEqual(calls);
    expect(decided.writes).toEqual([]);
  });

  it('reads first unless told the read was tried', () => {
    expect(decideCancel(cancelled, heard(), undefined, 5000).calls).toEqual([read]);
  });
});

describe('once the stop a run before owed is done, the run cancelled while it was owed owes its own', () => {
  const answered = heard({ cancelAnswered: true });
  const cases: [string, WorkSession, string | null][] = [
    ['a run cancelled while the stop of one before was owed', { ...cancelled, conversation: 'c2', cancel_owed: 'c1' }, 'c2'],
    ['a run of the ticket that goes on', { ...cancelled, status: 'running', conversation: 'c2', cancel_owed: 'c1' }, null],
    ['a run that ended otherwise', { ...cancelled, status: 'done', conversation: 'c2', cancel_owed: 'c1' }, null],
    ['a run whose conversation TKH deleted', { ...cancelled, conversation: 'c2', cancel_owed: 'c1', error: deletedInTkh }, null],
    ['a start cancelled before TKH gave it a conversation', { ...cancelled, conversation: '', cancel_owed: 'c1' }, null],
    ['the run’s own stop', cancelled, null],
  ];

  it.each(cases)('%s', (_name, session, next) => {
    expect(decideCancel(session, answered, idle, 5000)).toEqual({ session: { ...session, cancel_owed: next }, writes: [], calls: [] });
  });
});

describe('the click ends the run cancelled, with its comment, and the turns TKH counted or told before it as the run’s', () => {
  const running: WorkSession = { ...cancelled, status: 'running', ended_at: null, cancel_owed: null };
  const at = new Date(5000).toISOString();
  const cases: [string, WorkSession, HeardConversation, ConversationRow | undefined, number | null][] = [
    ['a live run', running, heard(), undefined, 2],
    ['a run waiting for the person', { ...running, status: 'waiting' }, heard(), undefined, 2],
    ['turns TKH counts are before the click', running, heard(), busy, 2],
    ['turns TKH counts past the last are before the click', running, heard(), { ...busy, turns: 6 }, 5],
    ['turns TKH told past the last are before the click', running, heard({ turns: [[4, person]] }), busy, 4],
    ['a run with no turn yet', { ...running, last_turn: null }, heard(), undefined, null],
    ['a run whose first turn TKH told', { ...running, last_turn: null }, heard({ turns: [[0, agent]] }), undefined, 0],
    ['turns TKH counts past one it told are before the click', running, heard({ turns: [[3, agent]] }), { ...busy, turns: 6 }, 5],
  ];

  it.each(cases)('%s', (_name, session, word, row, lastTurn) => {
    const decided = askCancel(session, word, row, 5000);
    expect(decided.session).toMatchObject({ status: 'cancelled', ended_at: at, last_turn: lastTurn, cancel_owed: 'c1' });
    expect(decided.writes).toEqual([expect.objectContaining({ label: 'cancel comment', method: 'POST', path: '/api/tasks/7/comments/' })]);
    expect(decided.calls).toEqual([]);
  });

  it.each([
    ['none', null, 'c1', []],
    ['its own, asked again', 'c1', 'c1', []],
    ['a run cancelled before', 'c0', 'c0', [stop]],
  ])('owes TKH the stop of its agent when a stop owed before is %s, asking it at once when that one keeps its place', (_owed, owed, owes, calls) => {
    const decided = askCancel({ ...running, cancel_owed: owed }, heard(), busy, 5000);
    expect(decided.session).toMatchObject({ status: 'cancelled', cancel_owed: owes });
    expect(decided.calls).toEqual(calls);
  });

  it.each([
    ['nothing', null],
    ['the stop a run cancelled before it owed', 'c0'],
  ])('owes TKH no stop of its own for a start with no conversation yet, leaving owed %s', (_owed, owed) => {
    const decided = askCancel({ ...running, status: 'starting', conversation: '', window: '', cancel_owed: owed }, heard(), undefined, 5000);
    expect(decided.session).toMatchObject({ status: 'cancelled', cancel_owed: owed });
    expect(decided.writes).toEqual([expect.objectContaining({ label: 'cancel comment' })]);
  });
});

describe('a run the stored cancel owns that did not end cancelled ends so, with its comment, before any stop is owed', () => {
  const running: WorkSession = { ...cancelled, status: 'running', ended_at: null };
  const at = new Date(5000).toISOString();
  const cases: [string, WorkSession, ConversationRow | undefined][] = [
    ['a live run', running, undefined],
    ['a run waiting for the person', { ...running, status: 'waiting' }, undefined],
    ['a paused run', { ...running, status: 'paused' }, undefined],
    ['a run that finished after the ask', { ...running, status: 'done', summary: 'Done.' }, undefined],
    ['a run that failed after the ask', { ...running, status: 'failed', error: 'boom' }, undefined],
    ['turns TKH counts past the last came after the click', running, { ...busy, turns: 6 }],
  ];

  it.each(cases)('%s', (_name, session, row) => {
    const decided = decideCancel(session, heard({ turns: [[4, person]] }), row, 5000);
    expect(decided.session).toMatchObject({ status: 'cancelled', ended_at: at, last_turn: 2, cancel_owed: 'c1' });
    expect(decided.writes).toEqual([expect.objectContaining({ label: 'cancel comment', method: 'POST', path: '/api/tasks/7/comments/' })]);
    expect(decided.calls).toEqual([]);
  });

  it('leaves the run of another conversation the ticket went on to as it is', () => {
    const decided = decideCancel({ ...running, conversation: 'c2' }, heard(), undefined, 5000);
    expect(decided.session).toMatchObject({ status: 'running', cancel_owed: 'c1' });
    expect(decided.writes).toEqual([]);
  });
});

describe('the stored cancel owns the run of the conversation it was asked of', () => {
  const cases: [string, WorkSession | undefined, boolean][] = [
    ['asked of its conversation, still going on', { ...cancelled, status: 'running' }, true],
    ['asked of its conversation, cancelled with the stop owed', cancelled, true],
    ['asked of another conversation', { ...cancelled, conversation: 'c2' }, false],
    ['nothing asked', { ...cancelled, cancel_owed: null }, false],
    ['no session', undefined, false],
  ];

  it.each(cases)('%s', (_name, session, owns) => {
    expect(cancelOwnsRun(session)).toBe(owns);
  });
});

describe('a finish about to be stored gives way to the person’s Cancel as the store holds the run then', () => {
  const cases: [string, WorkSession | undefined, 'settle' | 'kept' | null][] = [
    ['no session', undefined, null],
    ['the run goes on with nothing asked', { ...cancelled, status: 'running', cancel_owed: null }, null],
    ['the run ended otherwise meanwhile', { ...cancelled, status: 'done', cancel_owed: null }, null],
    ['the cancel asked of the run, which still goes on', { ...cancelled, status: 'running' }, 'settle'],
    ['the run stored cancelled with its stop owed', cancelled, 'settle'],
    ['the run stored cancelled while the stop of a run before is owed', { ...cancelled, cancel_owed: 'c0' }, 'kept'],
    ['the run stored cancelled, its stop done', { ...cancelled, cancel_owed: null }, 'kept'],
    ['a new run replaced it, with the stop of the one before owed', { ...cancelled, conversation: 'c2', status: 'running', cancel_owed: 'c1' }, null],
    ['a new run replaced it and was cancelled', { ...cancelled, conversation: 'c2', cancel_owed: null }, null],
    ['a new run replaced it, its own cancel owned', { ...cancelled, conversation: 'c2', cancel_owed: 'c2' }, 'settle'],
  ];

  it.each(cases)('%s', (_name, stored, way) => {
    expect(cancelOverFinish(stored, 'c1')).toBe(way);
  });
});

describe('the turns TKH counts, once the cancel of a conversation it had said nothing of is stored, are the cancelled run’s', () => {
  const cases: [string, WorkSession, ConversationRow, HeardConversation, number | null][] = [
    ['TKH counts turns past the last stored', cancelled, { ...busy, turns: 5 }, heard(), 4],
    ['TKH counts the turns stored', cancelled, busy, heard(), 2],
    ['TKH counts fewer than stored', cancelled, { ...busy, turns: 2 }, heard(), 2],
    ['TKH counts no turns', cancelled, { id: 'c1', status: 'busy' }, heard(), 2],
    ['no turn stored yet', { ...cancelled, last_turn: null }, busy, heard(), 2],
    ['the run was taken up again since', { ...cancelled, status: 'running' }, { ...busy, turns: 5 }, heard(), 2],
    ['the person wrote after the click, told before the count: the turns before theirs', endedAt4000, { ...busy, turns: 6 }, heard({ turns: [[4, personAt(5000)]] }), 3],
    ['the person wrote right after the last stored', endedAt4000, { ...busy, turns: 4 }, heard({ turns: [[3, personAt(5000)], [2, agent]] }), 2],
    ['the person wrote before the click, told since', endedAt4000, { ...busy, turns: 5 }, heard({ turns: [[4, personAt(3000)]] }), 4],
    ['the person’s turn told since with no time: it may be from before the click', endedAt4000, { ...busy, turns: 5 }, heard({ turns: [[4, person]] }), 4],
  ];

  it.each(cases)('%s', (_name, session, row, told, lastTurn) => {
    const counted = countedAtCancel(session, row, told);
    if (lastTurn === session.last_turn) expect(counted).toBe(session);
    else expect(counted).toEqual({ ...session, last_turn: lastTurn });
  });
});
