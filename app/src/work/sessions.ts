// The work session of a ticket as the page changes it: its first values, and the pure
// transitions that turn TKH's events and the service's work records into a changed session
// plus the effects the work provider carries out.
import { charsWithEllipsis, fieldsOf } from '../lib';
import { pathKey } from '../tkh';
import { durationText, isEnded, isFollowed, isLive, ownRecord, type ServerRunRecord } from './runs';

export interface PendingWriteInfo {
  attempts?: number;
  method?: string;
  label?: string;
  /** The conversation whose work record the write makes or changes. */
  record?: string | null;
}

export interface WorkSession {
  task_id: number;
  key: string;
  title: string;
  project_id: number | null;
  conversation: string;
  window: string;
  window_path: string;
  agent: string;
  agent_name: string;
  desk: string;
  status: string;
  started_at: string;
  last_event_at: string;
  ended_at: string | null;
  summary: string | null;
  error: string | null;
  preview: string | null;
  last_turn: number | null;
  moved_to: string | null;
  proposals: number;
  pending_writes: PendingWriteInfo[];
  idem_key: string;
  server_id: number | null;
  server_conversation: string;
  record_error: string | null;
  reliance: number | null;
  model: string;
  effort: string;
  run_note: string;
  request?: number;
  requester?: { id: number; name?: string; email?: string } | null;
  trigger?: string;
  claim?: number;
  claim_desk?: number | null;
  /** Conversations of the ticket whose turns their work record may not hold yet; kept by the store. */
  turns_owed?: OwedTurns[];
  /** The agent's ended turn whose outcome was last recorded for the conversation. */
  finished_turn?: number | null;
  /** `textDigest` of that turn's text as the finish read it. */
  finished_digest?: string;
  /** The stage category that turn's finish moves the ticket to once it can read where the ticket
   * stands; null or absent when no move is owed. */
  move_owed?: string | null;
  /** The conversation whose agent a cancel has not been seen to stop yet: TKH is asked to stop it
   * until it says the agent stopped or it no longer knows the conversation. */
  cancel_owed?: string | null;
  /** The person's follow-up from the Send box, until TKH took it; null or absent when none is owed. */
  follow_up_owed?: FollowUpOwed | null;
  /** TKH answered neither ask for the start's agent, which it may have begun all the same. */
  start_unanswered?: boolean;
  /** The ended run this start replaced before TKH told what the person did in it: a take-up they
   * wrote there before the start owes its outcome to the ticket. Null or absent once none is owed. */
  replaced_run?: ReplacedRun | null;
}

/** What a start keeps of the run it replaced to judge a take-up of it, and to comment its outcome. */
export type ReplacedRun = Pick<WorkSession, 'conversation' | 'status' | 'agent_name' | 'started_at' | 'ended_at' | 'error' | 'last_turn' | 'finished_turn' | 'finished_digest'>;

/** The run the session's start replaced, as a session of the ticket: its conversation in the
 * start's window, which is the folder's. */
export function replacedRunOf(session: WorkSession): WorkSession | null {
  return session.replaced_run ? { ...session, ...session.replaced_run, replaced_run: null } : null;
}

/** The replaced run a save stores: the one stored stays with each save, made from whatever session
 * a flow read; only a save given `change`, the start that replaces a run or the save that ends
 * the watch of it, stores another or none. */
export function withReplacedRun(stored: WorkSession | undefined, session: WorkSession, change?: ReplacedRun | null): WorkSession {
  const kept = change !== undefined ? change : stored ? (stored.replaced_run ?? null) : (session.replaced_run ?? null);
  return (session.replaced_run ?? null) === kept ? session : { ...session, replaced_run: kept };
}

/** What a start keeps of the ended run it replaces; null for a run with no conversation to watch. */
export function replacedRun(run: WorkSession | undefined): ReplacedRun | null {
  if (!run?.conversation || !isEnded(run)) return null;
  const { conversation, status, agent_name, started_at, ended_at, error, last_turn, finished_turn = null, finished_digest = '' } = run;
  return { conversation, status, agent_name, started_at, ended_at, error, last_turn, finished_turn, finished_digest };
}

/** A follow-up the person pressed Send on, stored before it goes to TKH and sent from here until
 * TKH answered its prompt or its turn is seen. */
export interface FollowUpOwed {
  /** The person's words: a new conversation starts with them when the run's is gone. */
  words: string;
  /** The prompt made of them, sent as it is each time. */
  text: string;
  /** The prompt's idempotency key. */
  key: string;
  conversation: string;
  /** The turns TKH was known to hold when Send was pressed: the prompt's turn comes after them. */
  since: number;
  /** The key of the start whose brief carries the words, stored before TKH was asked for its
   * agent: TKH may hold them from then on, whatever became of that start. */
  asked?: string;
}

/** A conversation owed its turns, with the record the outbox made for it once it has. */
export interface OwedTurns {
  conversation: string;
  window: string;
  /** The folder of the run whose conversation it is; empty or absent in entries stored before it was kept. */
  folder?: string;
  record: number | null;
}

export type NotifyKind = 'needs-you' | 'finished' | 'failed';

export interface Gates {
  commands?: { command?: string }[];
  edits?: { path?: string }[];
}

export type Effect =
  | { type: 'notify'; kind: NotifyKind; title: string; body: string }
  | { type: 'gate'; gates: Gates }
  | { type: 'finish'; turn: number };

export interface Transition {
  session: WorkSession;
  effects: Effect[];
}

export interface ConversationRow {
  id: string;
  status?: string;
  waiting?: number;
  preview?: { text?: string; role?: string } | null;
  error?: string | null;
  turns?: number;
}

export interface TurnBlock {
  kind?: string;
  text?: string;
  clipped?: boolean;
  title?: string;
  tool?: string;
}

/** The turn's blocks as TKH may send them: only objects, each field of its kind. */
export function turnBlocks(turn: Turn | null | undefined): TurnBlock[] {
  const blocks: unknown = turn?.blocks;
  if (!Array.isArray(blocks)) return [];
  return blocks.flatMap((block) => (fieldsOf(block, { kind: 'text', text: 'text', clipped: 'boolean', title: 'text', tool: 'text' }) as TurnBlock | null) ?? []);
}

export interface Turn {
  role?: string;
  blocks?: TurnBlock[];
  stopReason?: string | null;
  /** When TKH wrote the turn, ISO 8601. */
  at?: string | null;
}

export function isoAt(now: number): string {
  return new Date(now).toISOString();
}

/** "brindle-<task>-" and the first 14 digits of the start: year to second. */
export function idemKey(taskId: number, startedAt: string): string {
  return `brindle-${taskId}-${startedAt.replace(/\D/g, '').slice(0, 14)}`;
}

const serverStatuses: Readonly<Record<string, string>> = {
  running: 'running',
  offline: 'running',
  waiting: 'waiting',
  done: 'done',
  failed: 'failed',
  cancelled: 'cancelled',
};

/** The work record's status for a session status; none while starting or paused. */
export function serverStatus(status: string): string | null {
  return Object.hasOwn(serverStatuses, status) ? serverStatuses[status] : null;
}

export interface NewSessionInput {
  task_id: number;
  key?: string;
  title: string;
  project_id: number | null;
  window_path: string;
  desk?: string;
  agent: string;
  agent_name?: string;
  now?: number;
}

export function newSession(input: NewSessionInput): WorkSession {
  const startedAt = isoAt(input.now ?? Date.now());
  return {
    task_id: input.task_id,
    key: input.key || `#${input.task_id}`,
    title: input.title,
    project_id: input.project_id,
    conversation: '',
    window: '',
    window_path: input.window_path,
    agent: input.agent,
    agent_name: input.agent_name ?? '',
    desk: input.desk || 'this computer',
    status: 'starting',
    started_at: startedAt,
    last_event_at: startedAt,
    ended_at: null,
    summary: null,
    error: null,
    preview: null,
    last_turn: null,
    moved_to: null,
    proposals: 0,
    pending_writes: [],
    idem_key: idemKey(input.task_id, startedAt),
    server_id: null,
    server_conversation: '',
    record_error: null,
    reliance: null,
    model: '',
    effort: '',
    run_note: '',
  };
}

function titleOf(session: WorkSession): string {
  return `${session.key} ${session.title}`;
}

function notify(session: WorkSession, kind: NotifyKind, body: string): Effect {
  return { type: 'notify', kind, title: titleOf(session), body };
}

function ended(session: WorkSession, status: string, now: number): WorkSession {
  const at = isoAt(now);
  return { ...session, status, ended_at: at, last_event_at: at };
}

/** The agent's last text block, cleaned of Markdown to one line of at most 140 characters. */
export function turnPreview(turn: Turn): string | null {
  const texts = turnBlocks(turn)
    .filter((block) => block.kind === 'text')
    .map((block) =>
      (block.text ?? '')
        .replace(/```[\s\S]*?(```|$)/g, ' ')
        .replace(/[`*_#>]/g, '')
        .replace(/\s+/g, ' ')
        .trim(),
    )
    .filter(Boolean);
  const last = texts.at(-1);
  if (last === undefined) return null;
  return charsWithEllipsis(last, 140);
}

/** The question a pending permission gate asks the person. */
export function gateText(gates: Gates | null | undefined): string | null {
  const command = gates?.commands?.[0]?.command;
  if (command) return `Allow ${charsWithEllipsis(command, 80)}?`;
  const path = gates?.edits?.[0]?.path;
  if (path) return `Allow an edit to ${path}?`;
  return null;
}

export function isFinishedAgentTurn(turn: Turn | null | undefined): boolean {
  return turn?.role === 'agent' && !!turn.stopReason;
}

/** TKH stops a cancelled agent's turn with this reason. */
const cancelledStop = 'cancelled';

/** The agent ended its turn of its own accord: a turn TKH cut short at a cancel is the cancel's
 * doing, never an outcome of the run, whoever asked for it. */
export function isEndedByAgent(turn: Turn | null | undefined): boolean {
  return isFinishedAgentTurn(turn) && turn?.stopReason !== cancelledStop;
}

const endedByTkh = ['failed', 'exited', 'stopped'];

/** Why a paused run is paused when its conversation was closed in TKH rather than its folder. */
export const closedInTkh = 'The conversation was closed in TKH.';
/** Why a run ended when TKH stopped its agent. */
const stoppedInTkh = 'The agent was stopped in TKH.';
/** The run ended with its agent's turn that TKH cut short at a cancel. */
function endedByStop(session: WorkSession): boolean {
  return session.status === 'cancelled' && session.error === stoppedInTkh;
}
/** Why a run was cancelled when TKH no longer has its conversation at all. */
export const deletedInTkh = 'The conversation was deleted in TKH.';

export function isClosedInTkh(session: WorkSession): boolean {
  return session.status === 'paused' && session.error === closedInTkh;
}

/** The words of a run's mark where they differ from its status's. */
export function runMarkLabel(session: WorkSession): string | undefined {
  return isClosedInTkh(session) ? 'Closed in TKH' : undefined;
}

/** A paused run is opened in TKH through its folder; a closed conversation has nothing to open there. */
export function opensFolderInTkh(session: WorkSession): boolean {
  return session.status === 'paused' && !isClosedInTkh(session);
}

export function applyConversationStatus(
  session: WorkSession,
  row: ConversationRow,
  lastTurn: Turn | null = null,
  now = Date.now(),
): Transition {
  row = (fieldsOf(row, { id: 'text', status: 'text', waiting: 'number', preview: 'object', error: 'text', turns: 'number' }) ?? {}) as unknown as ConversationRow;
  const rowStatus = row.status ?? '';
  if (isFlickerAtOutcome(session, row)) return { session, effects: [] };
  const reopened = session.status === 'done' && (rowStatus === 'busy' || rowStatus === 'starting');
  if (!reopened && !isFollowed(session)) return { session, effects: [] };
  let next: WorkSession = { ...session, last_event_at: isoAt(now) };
  if (reopened) next = { ...next, ended_at: null, finished_turn: finishedTurn(session) };
  // A row of the conversation means it is no longer closed in TKH.
  if (session.error === closedInTkh) next.error = null;
  const preview = row.preview;
  if (preview?.role === 'agent' && typeof preview.text === 'string' && preview.text) next.preview = preview.text;
  const effects: Effect[] = [];
  if (rowStatus === 'busy' || rowStatus === 'starting') {
    if ((row.waiting ?? 0) > 0) {
      if (session.status !== 'waiting') {
        effects.push(notify(session, 'needs-you', session.preview || 'TKH is asking for permission.'));
      }
      next.status = 'waiting';
    } else {
      next.status = 'running';
    }
  } else if (rowStatus === 'idle') {
    const following = ['running', 'waiting', 'paused', 'offline'].includes(session.status);
    if (following && isEndedByAgent(lastTurn)) effects.push({ type: 'finish', turn: session.last_turn ?? 0 });
    // Cut short at a cancel, the agent ended no work of its own: the run ends with it, no outcome.
    else if (following && isFinishedAgentTurn(lastTurn)) next = { ...ended(next, 'cancelled', now), error: stoppedInTkh };
    else if (session.status === 'paused') next.status = 'running';
  } else if (endedByTkh.includes(rowStatus)) {
    const error = row.error || (rowStatus === 'stopped' ? stoppedInTkh : `The agent ${rowStatus}.`);
    next = { ...ended(next, 'failed', now), error };
    effects.push(notify(session, 'failed', error));
  } else if (rowStatus === 'dormant') {
    next.status = 'paused';
  }
  return { session: next, effects };
}

/**
 * TKH says busy or idle of a run that rests at its recorded outcome (done, or waiting for its
 * owner), while it counts no turn past that outcome: nothing went on in the run, so nothing of it
 * changes and its record hears nothing. A done run stored before its finish kept the turn may show
 * one turn short of its outcome.
 */
function isFlickerAtOutcome(session: WorkSession, row: ConversationRow): boolean {
  const finished = finishedTurn(session);
  if (finished === null || typeof row.turns !== 'number' || !['busy', 'starting', 'idle'].includes(row.status ?? '')) return false;
  if (session.status !== 'done' && session.status !== 'waiting') return false;
  return row.turns - 1 <= finished + (session.finished_digest ? 0 : 1);
}

/** TKH's window on the session's folder, if one is open. */
export function folderWindow(session: WorkSession, windows: readonly TkhWindow[]): TkhWindow | undefined {
  return windows.find((w) => pathKey(w.path) === pathKey(session.window_path));
}

/** The index of the conversation's latest turn as TKH knows it: the later of the session's last
 * turn and the row's count of turns less one; null when neither tells. */
export function latestTurn(lastTurn: number | null, row: ConversationRow | undefined): number | null {
  const count = row?.turns;
  if (typeof count !== 'number' || !Number.isInteger(count) || count < 1) return lastTurn;
  return Math.max(lastTurn ?? 0, count - 1);
}

/** When the agent wrote the turn, as TKH tells it; none when TKH does not, or tells a time
 * outside the run (before its start, after now). */
export function turnWrittenAt(turn: Turn, startedAt: string, now: number): number | undefined {
  const at = typeof turn.at === 'string' ? Date.parse(turn.at) : NaN;
  return Number.isFinite(at) && at >= Date.parse(startedAt) && at <= now ? at : undefined;
}

/** How a session reads once its conversation was taken up again, by a message, a follow-up or the
 * person in TKH, at the person's turn `takenAt` when known. */
export function resumedSession(session: WorkSession, conversation: string, now = Date.now(), takenAt?: number): WorkSession {
  const finished = conversation === session.conversation ? finishedBefore(session, takenAt) : null;
  const digest = finished === session.finished_turn ? session.finished_digest : undefined;
  return { ...session, conversation, status: 'running', ended_at: null, error: null, last_event_at: isoAt(now), finished_turn: finished, finished_digest: digest, cancel_owed: null };
}

/** The finished turn of a run taken up at turn `takenAt`. A done run stored before its finish kept
 * the turn may show its last turn short of the outcome's: its outcome covers every turn before the
 * person's that took it up. A cancelled or failed run ended with no outcome: the turns its agent
 * wrote before the person's are none of the run that goes on. */
function finishedBefore(session: WorkSession, takenAt: number | undefined): number | null {
  const finished = finishedTurn(session);
  if (takenAt === undefined) return finished;
  const storedBefore = session.status === 'done' && typeof session.finished_turn !== 'number' && !session.finished_digest;
  return storedBefore || session.status !== 'done' ? Math.max(finished ?? -1, takenAt - 1) : finished;
}

/** The ended turn whose outcome the session recorded last; a done session stored before the finish
 * kept it had finished at its last turn. */
export function finishedTurn(session: WorkSession): number | null {
  if (typeof session.finished_turn === 'number') return session.finished_turn;
  return session.status === 'done' ? session.last_turn : null;
}

/** A finish of the conversation's ended turn `index` would record nothing new: a later turn's
 * outcome is recorded, or this one's is, from the same text (a turn TKH wrote again is new; a
 * finish stored without its text's digest cannot tell). */
export function isFinishedTurn(session: WorkSession, index: number, text?: string): boolean {
  const finished = finishedTurn(session);
  if (finished === null || index > finished) return false;
  return index < finished || text === undefined || !session.finished_digest || session.finished_digest === textDigest(text);
}

/** A short digest of a text (FNV-1a over its UTF-16 units), to tell a text written again. */
export function textDigest(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193);
  return (hash >>> 0).toString(16).padStart(8, '0');
}

/**
 * The person took up the ended run's conversation again with this turn: theirs, past the agent's
 * turn whose outcome finished the run, else written after the run ended (or, when TKH or the
 * session tells no time, past the last turn the run had). Turns the agent writes after a cancel or
 * a failure are the old run's tail and bring nothing back.
 */
export function resumesRun(session: WorkSession, index: number, turn: Turn): boolean {
  if (!isEnded(session) || !session.conversation || turn?.role !== 'user' || index < 1) return false;
  const finished = session.status === 'done' ? finishedTurn(session) : null;
  if (finished !== null) return index > finished;
  // Ended at the turn TKH cut short, not at a click: whatever the person wrote past it is later.
  if (endedByStop(session)) return index > (session.last_turn ?? 0);
  return writtenSinceEnd(session, turn) ?? index > (session.last_turn ?? 0);
}

/** Whether the turn was written after the run ended; undefined when TKH or the session tells no time. */
export function writtenSinceEnd(session: WorkSession, turn: Turn): boolean | undefined {
  const writtenAt = typeof turn.at === 'string' ? Date.parse(turn.at) : NaN;
  const endedAt = Date.parse(session.ended_at ?? '');
  return Number.isFinite(writtenAt) && Number.isFinite(endedAt) ? writtenAt > endedAt : undefined;
}

/** The run with the turn TKH told at `index`; a turn told late, as one a step still held when the
 * person cancelled, leaves the run's last turn where it is, lest a turn before it look new. */
export function applyTurn(session: WorkSession, index: number, turn: Turn, now = Date.now()): WorkSession {
  if (index < (session.last_turn ?? -1)) return session;
  const preview = turn?.role === 'agent' ? turnPreview(turn) : null;
  return { ...session, last_event_at: isoAt(now), last_turn: index, preview: preview ?? session.preview };
}

export function applyGates(session: WorkSession, gates: Gates | null, now = Date.now()): Transition {
  if (!isLive(session)) return { session, effects: [] };
  const question = gateText(gates);
  if (question === null) {
    if (session.status !== 'waiting') return { session, effects: [] };
    return { session: { ...session, status: 'running', last_event_at: isoAt(now) }, effects: [] };
  }
  const effects: Effect[] = [{ type: 'gate', gates: gates ?? {} }];
  if (session.status !== 'waiting') effects.push(notify(session, 'needs-you', question));
  return { session: { ...session, status: 'waiting', preview: question, last_event_at: isoAt(now) }, effects };
}

export interface FinishInput {
  summary: string | null;
  movedTo: string | null;
  proposals: number;
  now?: number;
  /** When the agent ended; now unless the end was learnt after the fact. */
  endedAt?: number;
}

function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

export function finishSession(session: WorkSession, { summary, movedTo, proposals, now = Date.now(), endedAt = now }: FinishInput): Transition {
  const details = [
    movedTo ? `moved to ${movedTo}` : '',
    summary ? 'summary posted' : 'no summary block',
    proposals > 0 ? plural(proposals, 'proposal') : '',
  ].filter(Boolean);
  const duration = durationText(session.started_at, endedAt);
  const next = { ...ended(withoutClosedNote(session), 'done', now), ended_at: isoAt(endedAt), summary, moved_to: movedTo, proposals };
  return { session: next, effects: [notify(session, 'finished', [`Done in ${duration}`, ...details].join(' · '))] };
}

export function failSession(session: WorkSession, error: string, now = Date.now()): Transition {
  return { session: { ...ended(session, 'failed', now), error }, effects: [notify(session, 'failed', error)] };
}

/** The note said why the run waited; a run that ended waits no more. */
function withoutClosedNote(session: WorkSession): WorkSession {
  return session.error === closedInTkh ? { ...session, error: null } : session;
}

/** A start the person cancelled before it saved its conversation, which TKH may have started. */
export function isCancelledStart(session: WorkSession): boolean {
  return session.status === 'cancelled' && !session.conversation;
}

/** A session whose start ended before it knew its conversation; one that an earlier version
 * paused as if it had one counts too. */
export function isCutStart(session: WorkSession): boolean {
  return (session.status === 'starting' || session.status === 'paused') && !session.conversation;
}

export function cancelSession(session: WorkSession, now = Date.now()): WorkSession {
  return { ...ended(withoutClosedNote(session), 'cancelled', now), cancel_owed: session.conversation || null };
}

/** The run whose conversation TKH no longer has at all. */
export function deletedSession(session: WorkSession, now = Date.now()): WorkSession {
  return { ...ended(session, 'cancelled', now), error: deletedInTkh };
}

export interface TkhWindow {
  w: string;
  path: string;
}

/** After a connection to TKH: where each session's conversation stands now. Never notifies. */
export function reconcileWithTkh(
  sessions: readonly WorkSession[],
  windows: readonly TkhWindow[],
  conversationsByWindow: ReadonlyMap<string, readonly ConversationRow[]>,
  now = Date.now(),
  closedByWindow: ReadonlyMap<string, readonly { id: string }[]> = new Map(),
): Transition[] {
  return sessions.map((session) => {
    // Without a conversation there is nothing in TKH to pause or follow.
    if (!session.conversation || !isFollowed(session)) return { session, effects: [] };
    const window = folderWindow(session, windows);
    if (!window) return { session: { ...session, status: 'paused' }, effects: [] };
    const placed = { ...session, window: window.w };
    const rows = conversationsByWindow.get(window.w);
    if (!rows) return { session: placed, effects: [] };
    const row = rows.find((r) => r.id === session.conversation);
    if (!row) {
      const closed = closedByWindow.get(window.w);
      if (!closed) return { session: { ...placed, status: 'paused' }, effects: [] };
      if (closed.some((c) => c.id === session.conversation)) return { session: { ...placed, status: 'paused', error: closedInTkh }, effects: [] };
      return { session: deletedSession(placed, now), effects: [] };
    }
    const moved = applyConversationStatus(placed, row, null, now);
    // Turns written while nobody listened count too: a finish reads the last of them.
    const caughtUp = { ...moved.session, last_turn: latestTurn(session.last_turn, row) };
    return { session: caughtUp, effects: moved.effects.filter((e) => e.type !== 'notify') };
  });
}

/** The ticket's session among `sessions`. */
export function sessionOfTicket(sessions: readonly WorkSession[], taskId: number): WorkSession | undefined {
  return sessions.find((s) => s.task_id === taskId);
}

/** The session's conversations still owed their turns, as far as they read. */
export function owedTurnsOf(session: Pick<WorkSession, 'turns_owed'>): OwedTurns[] {
  const listed: unknown = session.turns_owed;
  if (!Array.isArray(listed)) return [];
  return listed.flatMap((entry: unknown) => {
    const { conversation, window, folder, record } = (entry ?? {}) as Record<string, unknown>;
    if (typeof conversation !== 'string' || conversation === '') return [];
    const text = (value: unknown) => (typeof value === 'string' ? value : '');
    return [{ conversation, window: text(window), folder: text(folder), record: typeof record === 'number' ? record : null }];
  });
}

/** The work record made for the conversation, the session's own or an earlier run's of its ticket. */
export function recordOf(session: WorkSession, conversation: string): number | null {
  const owed = owedTurnsOf(session).find((entry) => entry.conversation === conversation)?.record ?? null;
  return owed ?? (conversation === session.conversation ? ownRecord(session) : null);
}

function checksRecord(session: WorkSession): boolean {
  return ownRecord(session) !== null && session.status !== 'starting' && isFollowed(session);
}

/** A run cancelled or failed on the service ends the session here too; anything else changes nothing. */
export function applyServerRun(session: WorkSession, run: ServerRunRecord, now = Date.now()): WorkSession | null {
  if (!checksRecord(session) || ownRecord(session) !== run.id) return null;
  const summary = (run.summary ?? '').trim();
  if (run.status === 'cancelled') {
    const error = summary ? `Cancelled in Brindlewick: ${summary}` : 'Cancelled in Brindlewick.';
    return { ...ended(session, 'cancelled', now), error, cancel_owed: session.conversation || null };
  }
  if (run.status === 'failed') {
    const error = summary ? `Failed, as recorded in Brindlewick: ${summary}` : 'Failed, as recorded in Brindlewick.';
    return { ...ended(session, 'failed', now), error };
  }
  return null;
}

/** The sessions whose work record is no longer among the open runs, to be read one by one. */
export function sessionsToCheck(sessions: readonly WorkSession[], openRuns: readonly { id: unknown }[]): WorkSession[] {
  const open = new Set(openRuns.map((run) => run.id));
  return sessions.filter((s) => checksRecord(s) && !open.has(ownRecord(s)));
}

/** The line of a finished session: how long it took and what its finish did. */
export function finishedLine(session: WorkSession, now = Date.now()): string {
  const end = session.ended_at ? Date.parse(session.ended_at) : now;
  return [
    `Done in ${durationText(session.started_at, end) || '0 s'}`,
    session.moved_to ? `moved to ${session.moved_to}` : '',
    session.summary ? 'summary posted' : '',
    session.proposals > 0 ? plural(session.proposals, 'suggestion') : '',
  ]
    .filter(Boolean)
    .join(' · ');
}

/** Some write of the session has been tried and is still waiting. */
export function hasRetries(session: { pending_writes?: readonly PendingWriteInfo[] }): boolean {
  return (session.pending_writes ?? []).some((write) => (write.attempts ?? 0) > 0);
}
