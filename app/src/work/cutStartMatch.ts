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

/** What a look tells of a cut start's conversation: the one TKH started for it; `none` when TKH
 * surely started none, so the words its brief carried never reached TKH; `untold` when that cannot
 * be told. */
export type StartFound = { w: string; conversation: string } | 'none' | 'untold';

/**
 * The conversation started for the session, when exactly one candidate in its folder opens with
 * the ticket's brief written after the session began. A candidate whose first turn or its time
 * could not be read may be it, so then none is; nor is one whose agent was stopped, as a start
 * that could not save it stops it. Surely none only once every conversation of its folder, open and
 * closed, was read to its first turn, and TKH answered the start's ask or never had it: one it did
 * not answer may still be starting, and one with no turn yet may be the start's own.
 */
export function startedConversation(
  session: WorkSession,
  lists: OpenLists,
  otherRuns: ReadonlySet<string>,
  firstTurns: ReadonlyMap<string, Turn | null>,
  now: number,
): StartFound {
  const candidates = startCandidates(session, lists, otherRuns);
  if (!candidates || candidates.ids.some((id) => !firstTurns.has(id))) return 'untold';
  const briefed = candidates.ids.filter((id) => isBriefOf(firstTurns.get(id), session.key));
  const since = briefed.map((id) => writtenSinceStart(firstTurns.get(id) as Turn, session, now));
  if (since.includes(null)) return 'untold';
  const own = briefed.filter((_id, i) => since[i]);
  if (own.length === 0) {
    const allRead = !!lists.closed?.has(candidates.w) && candidates.ids.every((id) => firstTurns.get(id));
    return allRead && !session.start_unanswered ? 'none' : 'untold';
  }
  const row = lists.open.get(candidates.w)?.find((r) => r.id === own[0]);
  return own.length > 1 || row?.status === 'stopped' ? 'untold' : { w: candidates.w, conversation: own[0] };
}
