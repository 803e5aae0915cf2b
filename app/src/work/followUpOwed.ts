// The person's follow-up, stored until TKH took it: what to do next about it, decided from the
// stored session, what TKH told of the conversation, TKH's row and what this page knows of its
// own tries, with no call made here. TKH takes the prompt's key but is not known to drop a prompt
// sent twice with it, so a follow-up that may have reached TKH is looked for before it goes again.
import type { HeardConversation } from './conversation';
import { agentWorks } from './decide';
import { deletedInTkh, type ConversationRow, type FollowUpOwed, type Turn, type WorkSession } from './sessions';
import { isClipped, isPersonTurn, turnText } from './turns';

/**
 * What this page knows of its tries of the stored follow-up:
 * - "unsent": TKH has not got it: stored here and not sent yet;
 * - "out": a prompt or a read for it is under way;
 * - "unsure": it may have reached TKH: stored by the application before this one, or sent with
 *   its answer lost (TKH did not answer in time, or went away);
 * - "read": unsure, and its conversation was read since on this connection;
 * - "taken": TKH took it, and it is to be stored done: TKH answered its prompt, and the store
 *   refused to keep it done; or its turn is on the run's record, its conversation gone since.
 */
export type FollowUpTry = 'unsent' | 'out' | 'unsure' | 'read' | 'taken';

/** The next step of a stored follow-up: none now; the session to store without it, as TKH has
 * it, or as it no longer concerns the run ("moot"); a read of the conversation; its prompt sent. */
export type FollowUpStep = { step: 'wait' } | { step: 'done' | 'moot'; session: WorkSession } | { step: 'read' } | { step: 'prompt' };

/** The turn is the follow-up's prompt as TKH holds it, whole or clipped. */
function isPromptTurn(turn: Turn, text: string): boolean {
  if (!isPersonTurn(turn)) return false;
  const told = turnText(turn);
  return told === text || (isClipped(turn) && text.startsWith(told));
}

/** TKH told or gave the follow-up's turn: a person's turn with its text past the turns it held at the press. */
export function followUpSeen(owed: FollowUpOwed, heard: HeardConversation): boolean {
  return [...heard.turns].some(([index, turn]) => index >= owed.since && isPromptTurn(turn, owed.text));
}

/** The turns TKH is known to hold of the session's conversation: the follow-up pressed now comes after them. */
export function turnsHeld(session: WorkSession, heard: HeardConversation): number {
  return Math.max(session.last_turn ?? 0, ...[...heard.turns.keys()].map((index) => index + 1));
}

/** TKH's row on this connection says the agent works no more, and every turn it counts since
 * the press was told or given. */
function heardIdle(owed: FollowUpOwed, heard: HeardConversation, row: ConversationRow | undefined): boolean {
  if (!row || agentWorks(row)) return false;
  const counted = typeof row.turns === 'number' ? row.turns : 0;
  return Array.from({ length: Math.max(0, counted - owed.since) }, (_, at) => owed.since + at).every((index) => heard.turns.has(index));
}

function cancelledByPerson(session: WorkSession): boolean {
  return session.status === 'cancelled' && session.error !== deletedInTkh;
}

/**
 * The stored follow-up goes to TKH once: sent when TKH has not got it; when it may have, looked
 * for in the conversation's turns, read once on a connection, and sent again only when it is not
 * there once TKH's row on this connection says the agent works no more and every turn it counts
 * was heard (a prompt taken while the agent works may show only when it ends its turn). Seen, or
 * answered by TKH, it is done. A run the person cancelled since, or moved to another conversation, owes it no more:
 * TKH drops the messages it holds for an agent it stops, and the agent is not to go on. A run
 * ended as its conversation was deleted in TKH still owes it: its sending starts a new one, which
 * holds it until TKH takes its brief.
 */
export function decideFollowUp(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined, tried: FollowUpTry): FollowUpStep {
  const owed = session.follow_up_owed;
  if (!owed || tried === 'out') return { step: 'wait' };
  const without = { ...session, follow_up_owed: null };
  if (tried === 'taken' || followUpSeen(owed, heard)) return { step: 'done', session: without };
  if (session.conversation !== owed.conversation || cancelledByPerson(session)) return { step: 'moot', session: without };
  // Owed a start with no conversation yet: its brief carries the words, which go again only once
  // it failed before TKH was asked for its agent, or TKH declined it.
  if (!owed.conversation) return session.status !== 'failed' ? { step: 'wait' } : owed.asked ? { step: 'done', session: without } : { step: 'prompt' };
  if (tried === 'unsent') return { step: 'prompt' };
  if (agentWorks(row)) return { step: 'wait' };
  if (tried === 'unsure') return { step: 'read' };
  return heardIdle(owed, heard, row) ? { step: 'prompt' } : { step: 'wait' };
}

/** What a save of the follow-up's own steps does to it: stores the one pressed, or ends the
 * stored one of that key, as TKH took it or it is owed no more. */
export type FollowUpChange = { stores: FollowUpOwed } | { ends: string };

/** The follow-up a save stores: the follow-up stored for the run stays with each save of it,
 * made from whatever session a flow read; only the follow-up's own change stores it or ends it,
 * or the run moving to another conversation, or the person's Cancel of the run, in the save that
 * stores the Cancel: a take-up in TKH after it must not send it. */
export function withFollowUp(stored: WorkSession | undefined, session: WorkSession, change?: FollowUpChange): WorkSession {
  if (change && 'stores' in change) return { ...session, follow_up_owed: change.stores };
  if (!stored) return session;
  const owed = stored.follow_up_owed;
  const ended = !!change && owed?.key === change.ends;
  const kept = owed && !ended && owed.conversation === session.conversation && !cancelledByPerson(session) ? owed : null;
  return (session.follow_up_owed ?? null) === kept ? session : { ...session, follow_up_owed: kept };
}
