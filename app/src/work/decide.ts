// What a session owes, decided from what is stored and what TKH said, with no call made here: the
// engine stores the session decided before it makes the calls it owes, and runs the decision again
// on each event, connection, reopening and timer until nothing is owed.
import type { WriteRequest } from '../api';
import type { HeardConversation } from './conversation';
import { isFollowed } from './runs';
import { cancelSession, deletedInTkh, isCancelledStart, isCutStart, latestTurn, resumesRun, writtenSinceEnd, type ConversationRow, type WorkSession } from './sessions';
import { cancelComment, runComment } from './writes';

/** A request to TKH the session owes: a stop of its agent, or a read of its conversation that
 * fills the turns TKH counts and has not told. */
export interface TkhCall {
  method: 'agent.cancel' | 'agent.open';
  params: { w: string; conversation: string };
}

export interface Decision {
  /** The session to store; the one given when nothing changes. */
  session: WorkSession;
  /** The writes stored with that session. */
  writes: WriteRequest[];
  /** The requests to TKH owed once that session is stored. */
  calls: TkhCall[];
}

/** TKH's row says the conversation's agent works, or is about to. */
export function agentWorks(row: ConversationRow | undefined): boolean {
  return row?.status === 'busy' || row?.status === 'starting';
}

/** TKH says the conversation's agent stopped: it answered the cancel, and its row says the agent
 * works no more; or, the cancel asked before this connection, so that every row TKH gave on it is
 * younger than the click, its row says so, and TKH told no end of a turn the agent made of its own
 * accord since: that idle is the agent's, which the cancel did not stop. */
function agentStopped(heard: HeardConversation, row: ConversationRow | undefined): boolean {
  if (heard.cancelAnswered) return !agentWorks(row);
  return !heard.cancelAskedHere && !heard.endedByAgentHere && !!row && !agentWorks(row);
}

/** The person wrote in TKH since the run ended: the run is theirs again. */
function personWroteSince(session: WorkSession, heard: HeardConversation): boolean {
  return [...heard.turns].some(([index, turn]) => resumesRun(session, index, turn));
}

/** TKH's row, or a turn TKH told, counts turns past the session's last that TKH has not told or
 * given, as those written while it was away; with no row on this connection and no read of it,
 * any may be, as TKH tells only the turns it goes on with. */
function unheardTurns(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined): boolean {
  if (!row && !heard.readHere) return true;
  const last = session.last_turn ?? 0;
  const told = [...heard.turns.keys()].filter((index) => index > last);
  // A turn told past some not told counts them too: the person may have written there.
  const counted = Math.max(latestTurn(last, row) ?? last, ...told);
  return told.length < counted - last;
}

/** The run's last turn when the person clicks Cancel: every turn TKH counts or told by then is
 * before the click, and none of them takes the cancelled run up again. */
function lastTurnAtClick(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined): number | null {
  const told = Math.max(-1, ...heard.turns.keys());
  const counted = latestTurn(session.last_turn, row);
  return told < 0 ? counted : Math.max(counted ?? 0, told);
}

/** The person's Cancel as stored at the click: the run ends cancelled, with its comment and the
 * turns before the click as its own, and owes TKH the stop of its agent. A stop a run before still
 * owes keeps its place: this agent is asked to stop at once, and its stop is owed once that one is
 * done (`decideCancel`). A start with no conversation yet owes none of its own. */
export function askCancel(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined, now: number): Decision {
  const decided = endedByCancel({ ...session, last_turn: lastTurnAtClick(session, heard, row) }, now);
  const earlier = session.cancel_owed && session.cancel_owed !== session.conversation ? session.cancel_owed : null;
  if (!earlier) return decided;
  const calls = session.conversation && session.window ? [stopCall(session.window, session.conversation)] : [];
  return { ...decided, session: { ...decided.session, cancel_owed: earlier }, calls };
}

function stopCall(w: string, conversation: string): TkhCall {
  return { method: 'agent.cancel', params: { w, conversation } };
}

/** The stop owed once the one owed now is done: the run's own, when it ended cancelled while a run
 * before still owed its stop; none when TKH deleted its conversation. */
function stopOwedNext(session: WorkSession): string | null {
  const own = session.status === 'cancelled' && session.error !== deletedInTkh && !cancelOwnsRun(session);
  return own && session.conversation ? session.conversation : null;
}

/** The cancelled run once TKH, which had said nothing of its conversation on this connection at
 * the click, counts its turns (`row`): those past its last that TKH has not told since (`heard`)
 * were written before the click. TKH tells a turn before its count of it reaches the page, so the
 * person's first turn written after the click, when counted, is told with the time it was written:
 * it takes the run up again, and neither it nor a turn past it is the cancelled run's. */
export function countedAtCancel(session: WorkSession, row: ConversationRow, heard: HeardConversation): WorkSession {
  const counted = latestTurn(session.last_turn, row);
  const takenUp = [...heard.turns].filter(([index, turn]) => resumesRun(session, index, turn) && writtenSinceEnd(session, turn));
  const own = counted === null ? null : Math.min(counted, ...takenUp.map(([index]) => index - 1));
  return session.status === 'cancelled' && own !== null && own > (session.last_turn ?? -1) ? { ...session, last_turn: own } : session;
}

/** The run ended cancelled, with its comment. */
function endedByCancel(session: WorkSession, now: number): Decision {
  const cancelled = cancelSession(session, now);
  return { session: cancelled, writes: [runComment(cancelled, 'cancel comment', cancelComment(session.agent_name))], calls: [] };
}

/** The person's stored Cancel is of the run's conversation: the run is the cancel's, and an
 * outcome of its own gives way to it. */
export function cancelOwnsRun(session: WorkSession | undefined): boolean {
  return !!session?.cancel_owed && session.conversation === session.cancel_owed;
}

/** How the person's Cancel, as the store holds the run now, meets a finish of the run's
 * `conversation` about to be stored: the stored cancel owns the run and is settled in the finish's
 * place ('settle'); the run is stored cancelled already, also while the stop of a run before is
 * still owed, and stays so ('kept'); or no Cancel stands in the way (null). */
export function cancelOverFinish(stored: WorkSession | undefined, conversation: string): 'settle' | 'kept' | null {
  if (cancelOwnsRun(stored)) return 'settle';
  return stored?.conversation === conversation && stored.status === 'cancelled' ? 'kept' : null;
}

/** A run the stored cancel owns that has not ended cancelled yet: it goes on, or ended otherwise
 * since the person asked. */
function endsByCancel(session: WorkSession): boolean {
  return cancelOwnsRun(session) && (isFollowed(session) || session.status === 'done' || session.status === 'failed');
}

/**
 * The person's cancel, stored as asked, ends the run cancelled, with its comment, when the run
 * still goes on or ended since the person asked; a take-up ends the ask. Once the run is stored
 * cancelled, the cancel is owed to TKH until TKH says the agent stopped (`agentStopped`) or no
 * longer knows the conversation, and no longer once the run is taken up again; a new run of the
 * ticket leaves it owed, and that run, once cancelled, owes its own stop next. It is asked once on
 * a connection. A run the person wrote to past the
 * cancel owes no stop: its take-up, still to be stored, ends the ask. TKH counting turns it has not
 * told, the person may have written among them: they are read first, once (`read` says the read
 * was tried).
 */
export function decideCancel(session: WorkSession, heard: HeardConversation, row: ConversationRow | undefined, now: number, read = false): Decision {
  const owed = session.cancel_owed;
  const nothing = { session, writes: [], calls: [] };
  if (!owed) return nothing;
  if (endsByCancel(session)) return endedByCancel(session, now);
  if (heard.gone || agentStopped(heard, row)) return { ...nothing, session: { ...session, cancel_owed: stopOwedNext(session) } };
  // Answered while the agent still works, the stop is TKH's to tell.
  if (heard.cancelAnswered) return nothing;
  const params = { w: session.window, conversation: owed };
  const stop = { ...nothing, calls: [stopCall(session.window, owed)] };
  // A new run of the ticket replaced the cancelled one: the stop is still owed, from its window.
  if (!cancelOwnsRun(session)) return session.window ? stop : nothing;
  if (personWroteSince(session, heard)) return nothing;
  if (!read && unheardTurns(session, heard, row)) return { ...nothing, calls: [{ method: 'agent.open', params }] };
  return stop;
}

/** What the look for a cut start's conversation does with the session stored once it ends:
 * `changed` when that is no longer the same start; a start cancelled since the look began (or
 * before) owes TKH the stop of the agent found for it (`stop`) or stays as it is (`keep`); one still
 * starting takes the conversation found (`take`) or ends saying why (`fail`). */
export function cutStartStep(looked: WorkSession, current: WorkSession | undefined, found: boolean): 'changed' | 'stop' | 'keep' | 'take' | 'fail' {
  if (!current || current.started_at !== looked.started_at || !(isCutStart(current) || isCancelledStart(current))) return 'changed';
  // A start cancelled is never started again: a cancelled start the look began on stays so.
  if (isCancelledStart(current)) return found ? 'stop' : 'keep';
  if (isCancelledStart(looked)) return 'changed';
  return found ? 'take' : 'fail';
}
