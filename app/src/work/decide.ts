// What a session owes, decided from what is stored and what TKH said, with no call made here: the
// engine stores the session decided before it makes the calls it owes, and runs the decision again
// on each event, connection, reopening and timer until nothing is owed.
import type { HeardConversation } from './conversation';
import { latestTurn, type ConversationRow, type WorkSession } from './sessions';

/** A request to TKH the session owes: a stop of its agent, or a read of its conversation that
 * fills the turns TKH counts and has not told. */
export interface TkhCall {
  method: 'agent.cancel' | 'agent.open';
  params: { w: string; conversation: string };
}

export interface Decision {
  /** The session to store; the one given when nothing changes. */
  session: WorkSession;
  /** The requests to TKH owed once that session is stored. */
  calls: TkhCall[];
}

/** TKH's row says the conversation's agent works, or is about to. */
export function agentWorks(row: ConversationRow | undefined): boolean {
  return row?.status === 'busy' || row?.status === 'starting';
}

/** The person wrote in TKH past the session's last turn: the run is theirs again. */
function personWroteSince(session: WorkSession, heard: HeardConversation): boolean {
  const last = session.last_turn ?? 0;
  return [...heard.turns].some(([index, turn]) => index > last && turn.role === 'user');
}

/** TKH's row counts turns past the session's last that TKH has not told or given, as those written
 * while it was away. */
function unheardTurns(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined): boolean {
  const last = session.last_turn ?? 0;
  const counted = latestTurn(last, row) ?? last;
  return [...heard.turns.keys()].filter((index) => index > last).length < counted - last;
}

/**
 * The person's cancel is owed to TKH until TKH says the agent stopped (it answered the cancel, and
 * its row says the agent works no more) or no longer knows the conversation, and no longer once
 * the run is taken up again or another replaced it. It is asked once on a connection. A run the
 * person wrote to past the cancel owes no stop: its take-up, still to be stored, ends the ask. TKH
 * counting turns it has not told, the person may have written among them: they are read first,
 * once (`read` says the read was tried).
 */
export function decideCancel(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined, read = false): Decision {
  const owed = session.cancel_owed;
  if (!owed) return { session, calls: [] };
  const stands = session.status === 'cancelled' && session.conversation === owed;
  const stopped = heard.gone || (heard.cancelAnswered && !agentWorks(row));
  if (!stands || stopped) return { session: { ...session, cancel_owed: null }, calls: [] };
  // Answered while the agent still works, the stop is TKH's to tell.
  if (heard.cancelAnswered || personWroteSince(session, heard)) return { session, calls: [] };
  const params = { w: session.window, conversation: owed };
  if (!read && unheardTurns(session, heard, row)) return { session, calls: [{ method: 'agent.open', params }] };
  return { session, calls: [{ method: 'agent.cancel', params }] };
}
