// Which conversation in TKH's lists a start cut short began: told only when exactly one can be it.
import { isBriefOf } from './brief';
import { folderWindow, isoAt, turnWrittenAt, type ConversationRow, type TkhWindow, type Turn, type WorkSession } from './sessions';

/** What TKH has open, as read after a connection. */
export interface OpenLists {
  windows: readonly TkhWindow[];
  open: ReadonlyMap<string, readonly ConversationRow[]>;
  /** The windows' closed conversations, where TKH gave them: a start's own may be closed already. */
  closed?: ReadonlyMap<string, readonly { id: string }[]>;
}

/** Why a cut start ends when its conversation cannot be told, and where to look for the agent. */
export function cutStartReason(session: WorkSession): string {
  const cut = session.start_unanswered ? 'TKH did not answer' : 'Brindlewick Desktop closed';
  return `${cut} while the agent was starting, so this run was not followed. If the agent started, its conversation is in TKH, in ${session.window_path}.`;
}

/** The window of the session's folder and the conversations there that may be its own: those that
 * belong to no other run (another session here, a run on the ticket's record). */
export function startCandidates(session: WorkSession, lists: OpenLists, otherRuns: ReadonlySet<string>): { w: string; ids: string[] } | null {
  const window = folderWindow(session, lists.windows);
  const rows = window && lists.open.get(window.w);
  if (!window || !rows) return null;
  const closed = lists.closed?.get(window.w) ?? [];
  return { w: window.w, ids: [...rows, ...closed].map((row) => row.id).filter((id) => !otherRuns.has(id)) };
}

/** Whether TKH wrote the turn after the session began; null when its time cannot be read. */
function writtenSinceStart(turn: Turn, session: WorkSession, now: number): boolean | null {
  if (turnWrittenAt(turn, session.started_at, now) !== undefined) return true;
  // A time that reads at all, taken from the epoch on, was before the start.
  return turnWrittenAt(turn, isoAt(0), now) === undefined ? null : false;
}

/**
 * The conversation started for the session, when exactly one candidate in its folder opens with
 * the ticket's brief written after the session began. A candidate whose first turn or its time
 * could not be read may be it, so then none is; nor is one whose agent was stopped, as a start
 * that could not save it stops it.
 */
export function startedConversation(
  session: WorkSession,
  lists: OpenLists,
  otherRuns: ReadonlySet<string>,
  firstTurns: ReadonlyMap<string, Turn | null>,
  now: number,
): { w: string; conversation: string } | null {
  const candidates = startCandidates(session, lists, otherRuns);
  if (!candidates || candidates.ids.some((id) => !firstTurns.has(id))) return null;
  const briefed = candidates.ids.filter((id) => isBriefOf(firstTurns.get(id), session.key));
  const since = briefed.map((id) => writtenSinceStart(firstTurns.get(id) as Turn, session, now));
  if (since.includes(null)) return null;
  const own = briefed.filter((_id, i) => since[i]);
  if (own.length !== 1) return null;
  const row = lists.open.get(candidates.w)?.find((r) => r.id === own[0]);
  return row?.status === 'stopped' ? null : { w: candidates.w, conversation: own[0] };
}
