import { describe, expect, it } from 'vitest';
import type { HeardConversation } from './conversation';
import { decideFollowUp, followUpSeen, turnsHeld, withFollowUp, type FollowUpChange, type FollowUpStep, type FollowUpTry } from './followUpOwed';
import { deletedInTkh, newSession, type ConversationRow, type FollowUpOwed, type Turn, type WorkSession } from './sessions';

const prompt = 'Now the tests.\n\n[Brindlewick, ticket ACME-7: this message came from this desk.]';
const owed: FollowUpOwed = { words: 'Now the tests.', text: prompt, key: 'krv-desk-7-5000', conversation: 'c1', since: 3 };
const started = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 });
const asked: WorkSession = { ...started, conversation: 'c1', window: 'w1', status: 'done', last_turn: 2, follow_up_owed: owed };

const said = (role: string, text: string, clipped = false): Turn => ({ role, blocks: [{ kind: 'text', text, ...(clipped ? { clipped } : {}) }] });
const agent = said('agent', 'Done.');
const ours = said('user', prompt);
const clippedOurs = said('user', prompt.slice(0, 12), true);
const samePromptBefore = said('user', prompt);
const otherWords = said('user', 'Also the docs.');

function heard(...turns: [number, Turn][]): HeardConversation {
  return { turns: new Map(turns), cancelAnswered: false, gone: false, cancelAskedHere: false, endedByAgentHere: false, readHere: false };
}

const idle: ConversationRow = { id: 'c1', status: 'idle', turns: 3 };
const busy: ConversationRow = { ...idle, status: 'busy' };
const idleMore: ConversationRow = { ...idle, turns: 5 };
const without = { ...asked, follow_up_owed: null };
const deletedRun: WorkSession = { ...asked, status: 'cancelled', error: deletedInTkh };
const startCarries: WorkSession = { ...started, window: 'w1', follow_up_owed: { ...owed, conversation: '', since: 0 } };
/** The start stored as asked of TKH for its agent, with the follow-up its brief carries. */
const startAsked = (status: string): WorkSession => ({ ...startCarries, status, follow_up_owed: { ...owed, conversation: '', since: 0, asked: started.idem_key } });

describe('a stored follow-up goes to TKH once, and is done once its turn is seen', () => {
  const cases: [string, WorkSession, HeardConversation, ConversationRow | undefined, FollowUpTry, FollowUpStep][] = [
    ['nothing owed', { ...asked, follow_up_owed: null }, heard(), idle, 'unsent', { step: 'wait' }],
    ['stored here, not sent yet', asked, heard(), idle, 'unsent', { step: 'prompt' }],
    ['stored here, the agent working: TKH queues it', asked, heard(), busy, 'unsent', { step: 'prompt' }],
    ['its prompt or read under way', asked, heard(), idle, 'out', { step: 'wait' }],
    ['TKH answered its prompt, the store refused it done', asked, heard(), idle, 'taken', { step: 'done', session: without }],
    ['TKH answered its prompt, the store refused it done, nothing heard of it', asked, heard(), undefined, 'taken', { step: 'done', session: without }],
    ['its turn told', asked, heard([3, ours]), idle, 'unsure', { step: 'done', session: without }],
    ['its turn told clipped', asked, heard([4, clippedOurs]), idle, 'read', { step: 'done', session: without }],
    ['its turn told, though a prompt is under way', asked, heard([3, ours]), idle, 'out', { step: 'wait' }],
    ['the same words sent before the press are not it', asked, heard([1, samePromptBefore]), idle, 'unsure', { step: 'read' }],
    ['other words past the press are not it', asked, heard([3, otherWords]), idle, 'read', { step: 'prompt' }],
    ['may have reached TKH: read first', asked, heard(), idle, 'unsure', { step: 'read' }],
    ['may have reached TKH, with no row yet: read first', asked, heard(), undefined, 'unsure', { step: 'read' }],
    ['may have reached TKH while the agent works: it may show when the agent ends its turn', asked, heard(), busy, 'unsure', { step: 'wait' }],
    ['read, not there, the agent idle', asked, heard(), idle, 'read', { step: 'prompt' }],
    ['read, not there, the agent working', asked, heard(), busy, 'read', { step: 'wait' }],
    ['read, with no row on this connection', asked, heard(), undefined, 'read', { step: 'wait' }],
    ['read, TKH counting turns past the press not heard yet', asked, heard([3, agent]), idleMore, 'read', { step: 'wait' }],
    ['read, every turn TKH counts heard, none of them it', asked, heard([3, otherWords], [4, agent]), idleMore, 'read', { step: 'prompt' }],
    ['the run cancelled since', { ...asked, status: 'cancelled' }, heard(), idle, 'unsent', { step: 'moot', session: { ...without, status: 'cancelled' } }],
    ['the run cancelled since, its turn told', { ...asked, status: 'cancelled' }, heard([3, ours]), idle, 'unsure', { step: 'done', session: { ...without, status: 'cancelled' } }],
    ['the conversation deleted in TKH, not sent yet: a new one starts with it', deletedRun, heard(), undefined, 'unsent', { step: 'prompt' }],
    ['the conversation deleted in TKH, it may have reached TKH: read first', deletedRun, heard(), undefined, 'unsure', { step: 'read' }],
    ['the conversation deleted in TKH, its turn told', deletedRun, heard([3, ours]), undefined, 'unsure', { step: 'done', session: { ...deletedRun, follow_up_owed: null } }],
    ['another conversation replaced the run', { ...asked, conversation: 'c2' }, heard(), idle, 'unsure', { step: 'moot', session: { ...without, conversation: 'c2' } }],
    ['owed a start whose brief carries it, still starting', startCarries, heard(), undefined, 'unsure', { step: 'wait' }],
    ['owed a start whose brief carries it, cut short by a quit and not taken up yet', { ...startCarries, status: 'paused' }, heard(), undefined, 'unsure', { step: 'wait' }],
    ['owed a start that failed before TKH was asked for its agent: a new one starts with it', { ...startCarries, status: 'failed' }, heard(), undefined, 'unsure', { step: 'prompt' }],
    ['owed a start that failed once TKH was asked for its agent: TKH may hold it', startAsked('failed'), heard(), undefined, 'unsure', { step: 'done', session: { ...startAsked('failed'), follow_up_owed: null } }],
    ['owed a start asked of TKH, still starting', startAsked('starting'), heard(), undefined, 'unsure', { step: 'wait' }],
    ['owed a start the person cancelled', { ...startCarries, status: 'cancelled' }, heard(), undefined, 'unsure', { step: 'moot', session: { ...startCarries, status: 'cancelled', follow_up_owed: null } }],
    ['owed a start that took its conversation since', { ...startCarries, status: 'running', conversation: 'c2' }, heard(), undefined, 'unsure', { step: 'moot', session: { ...startCarries, status: 'running', conversation: 'c2', follow_up_owed: null } }],
  ];

  it.each(cases)('%s', (_name, session, word, row, tried, step) => {
    expect(decideFollowUp(session, word, row, tried)).toEqual(step);
  });
});

describe('what TKH holds of a follow-up', () => {
  it.each([
    ['the whole prompt past the press', heard([3, ours]), true],
    ['its start, clipped', heard([3, clippedOurs]), true],
    ['its start, not clipped', heard([3, said('user', prompt.slice(0, 12))]), false],
    ['the same text as the agent’s', heard([3, said('agent', prompt)]), false],
    ['the same text before the press', heard([2, ours]), false],
  ])('%s', (_name, word, seen) => {
    expect(followUpSeen(owed, word)).toBe(seen);
  });

  it.each([
    ['the session’s last turn', { ...asked, last_turn: 4 }, heard([1, agent]), 4],
    ['past the last turn told', asked, heard([5, agent]), 6],
    ['none known', { ...asked, last_turn: null }, heard(), 0],
  ])('a press comes after %s', (_name, session, word, since) => {
    expect(turnsHeld(session, word)).toBe(since);
  });
});

describe('a save of the run keeps the follow-up stored for it, and only the follow-up’s own change stores or ends one', () => {
  const other: FollowUpOwed = { ...owed, key: 'krv-desk-7-1000' };
  const cases: [string, WorkSession | undefined, WorkSession, FollowUpChange | undefined, FollowUpOwed | null | undefined][] = [
    ['a flow that read the session before the press', asked, { ...asked, follow_up_owed: undefined, status: 'running' }, undefined, owed],
    ['a flow that read a follow-up since done', without, { ...asked, status: 'running' }, undefined, null],
    ['a flow that read an earlier follow-up', asked, { ...asked, follow_up_owed: other }, undefined, owed],
    ['a new conversation for the ticket', asked, { ...asked, conversation: '' }, undefined, null],
    ['none stored nor given', without, { ...without, follow_up_owed: undefined }, undefined, undefined],
    ['the first save of the ticket', undefined, asked, undefined, owed],
    ['the press, none stored', without, without, { stores: owed }, owed],
    ['the press, from a session read before an earlier one was done', { ...asked, follow_up_owed: other }, without, { stores: owed }, owed],
    ['its own end, TKH having taken it', asked, { ...asked, status: 'running' }, { ends: owed.key }, null],
    ['its own end, saved from the session as stored', asked, asked, { ends: owed.key }, null],
    ['the end of an earlier one, from a flow that read it', asked, { ...asked, follow_up_owed: other }, { ends: other.key }, owed],
    ['its own end, once a save since stored none', without, asked, { ends: owed.key }, null],
    ['the person’s Cancel of the run: TKH drops what it holds for the agent it stops', asked, { ...asked, status: 'cancelled' }, undefined, null],
    ['a run ended as its conversation was deleted in TKH: sending it starts a new one', asked, deletedRun, undefined, owed],
  ];

  it.each(cases)('%s', (_name, stored, given, change, kept) => {
    const saved = withFollowUp(stored, given, change);
    expect(saved.follow_up_owed).toBe(kept);
    expect({ ...saved, follow_up_owed: undefined }).toEqual({ ...given, follow_up_owed: undefined });
  });
});
