// Run statuses: which are live, how each is marked, and how many runs are under way; the runs
// of this computer and of the service as one list, grouped and timed.
import { fieldsOf, resultsOf, type FieldKind } from '../lib';
import { runLabel, type RunLabelled } from './runSettings';

export type RunStatus = 'starting' | 'running' | 'offline' | 'waiting' | 'paused' | 'done' | 'failed' | 'cancelled';

export type WorkTone = 'running' | 'waiting' | 'done' | 'failed' | 'stale';

export interface WorkMarkSpec {
  tone: WorkTone;
  icon: string;
  label: string;
  spin: boolean;
}

const liveStatuses: readonly string[] = ['starting', 'running', 'waiting', 'offline'];
const endedStatuses: readonly string[] = ['done', 'failed', 'cancelled'];

const running: WorkMarkSpec = { tone: 'running', icon: 'ring', label: 'Running', spin: true };

const marks: Readonly<Record<RunStatus, WorkMarkSpec>> = {
  starting: { ...running, label: 'Starting' },
  running,
  offline: running,
  waiting: { tone: 'waiting', icon: 'hand', label: 'Needs you', spin: false },
  paused: { tone: 'stale', icon: 'pause', label: 'Paused in TKH', spin: false },
  done: { tone: 'done', icon: 'check', label: 'Done', spin: false },
  failed: { tone: 'failed', icon: 'x', label: 'Failed', spin: false },
  cancelled: { tone: 'stale', icon: 'x', label: 'Cancelled', spin: false },
};

export function isLive(session: { status?: unknown }): boolean {
  return liveStatuses.includes(session.status as string);
}

export function isEnded(session: { status?: unknown }): boolean {
  return endedStatuses.includes(session.status as string);
}

/** The run is followed by TKH's events: it goes on, or is paused while its conversation is closed. */
export function isFollowed(session: { status?: unknown }): boolean {
  return isLive(session) || session.status === 'paused';
}

/** The run as stored now is still the followed run of `conversation`: a flow begun for it goes on. */
export function followsConversation<S extends { status?: unknown; conversation: string }>(stored: S | undefined, conversation: string): stored is S {
  return stored?.conversation === conversation && isFollowed(stored);
}

/** The run as stored now still goes on in `conversation`, as a live run. */
export function livesIn<S extends { status?: unknown; conversation: string }>(stored: S | undefined, conversation: string): stored is S {
  return stored?.conversation === conversation && isLive(stored);
}

/** The mark of a run status; other statuses have none. */
export function workMarkOf(status: string): WorkMarkSpec | undefined {
  return Object.hasOwn(marks, status) ? marks[status as RunStatus] : undefined;
}

export interface SessionRunIds {
  status?: unknown;
  conversation?: unknown;
  server_conversation?: unknown;
  server_id?: unknown;
}

export interface ServerRun {
  id: unknown;
  status?: unknown;
  stale?: unknown;
  conversation?: unknown;
}

/**
 * The id of the work record made for this run's conversation. The store keeps the ticket's latest
 * record across runs, so a record of an earlier run of the ticket is not this run's.
 */
export function ownRecord(session: SessionRunIds): number | null {
  const own = typeof session.conversation === 'string' && session.conversation !== '' && session.server_conversation === session.conversation;
  return own && typeof session.server_id === 'number' ? session.server_id : null;
}

/** Whether a service run is one that a session here stands for: by its conversation, or as the
 * record made for the session's run; an earlier run's record, still kept, is not. */
function ofSessions(sessions: readonly SessionRunIds[]): (run: { id: unknown; conversation?: unknown }) => boolean {
  const conversations = new Set<unknown>(sessions.map((s) => s.conversation).filter(Boolean));
  const records = new Set<unknown>(sessions.map(ownRecord).filter((id) => id !== null));
  return (run) => (!!run.conversation && conversations.has(run.conversation)) || records.has(run.id);
}

/** The service marks a run stale when its desk stopped reporting; only an open run counts so. */
export function isStaleRun(run: ServerRun): boolean {
  return run.stale === true && (run.status === 'running' || run.status === 'waiting');
}

/** The live sessions plus each distinct open server run that none of the sessions stands for. */
export function countRuns(sessions: readonly SessionRunIds[], remote: readonly ServerRun[]): number {
  const ours = ofSessions(sessions);
  const others = new Set<unknown>();
  for (const run of remote) {
    const open = run.status === 'running' || run.status === 'waiting';
    if (open && !isStaleRun(run) && !ours(run)) others.add(run.id);
  }
  return sessions.filter(isLive).length + others.size;
}

/** Whole seconds from the ISO time `from` to `to`; null when unknown or negative. */
export function elapsedSeconds(from: string | null | undefined, to: number | string = Date.now()): number | null {
  const end = typeof to === 'number' ? to : Date.parse(to);
  const ms = end - Date.parse(from ?? '');
  return Number.isFinite(ms) && ms >= 0 ? Math.round(ms / 1000) : null;
}

/** How long from the ISO time `from` to `to`: "42 s", "7 min", "1 h 31 min"; empty when unknown or negative. */
export function durationText(from: string | null | undefined, to: number | string = Date.now()): string {
  const seconds = elapsedSeconds(from, to);
  if (seconds === null) return '';
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest === 0 ? `${hours} h` : `${hours} h ${rest} min`;
}

/** Milliseconds from `now` until `durationText(from, …)` next reads differently; null when `from` is unreadable. */
export function durationChangesIn(from: string | null | undefined, now: number): number | null {
  const ms = now - Date.parse(from ?? '');
  if (Number.isNaN(ms)) return null;
  if (ms < 0) return -ms;
  const seconds = Math.round(ms / 1000);
  // The next whole second the text shows: one more under a minute, else the half minute at which
  // the rounded minutes go up.
  const nextShown = seconds < 60 ? seconds + 1 : (Math.round(seconds / 60) + 0.5) * 60;
  // Seconds are rounded too, so that second is shown from half a second before it.
  return (nextShown - 0.5) * 1000 - ms;
}

export interface Requester {
  id?: unknown;
  name?: string | null;
  email?: string | null;
}

/** Who asked for a run, when that is someone other than who started it. */
export function askedByName(starterId: unknown, requester: Requester | null | undefined): string | null {
  if (!requester || typeof requester.id !== 'number' || requester.id === starterId) return null;
  return requester.name || requester.email || 'someone';
}

/** The fields of a local session that the run list reads. */
export interface LocalRun extends RunLabelled {
  task_id: number;
  key: string;
  title: string;
  status: string;
  desk: string;
  agent: string;
  agent_name: string;
  started_at: string;
  ended_at: string | null;
  last_event_at: string;
  preview: string | null;
  conversation: string;
  server_conversation: string;
  server_id: number | null;
  run_note: string;
  requester?: Requester | null;
  trigger?: string;
}

/** A work record of the service, as the page reads it. */
export interface ServerRunRecord {
  id: number;
  task?: number | null;
  task_key?: string | null;
  task_title?: string | null;
  title?: string | null;
  status?: string;
  desk?: string | null;
  agent?: string | null;
  agent_name?: string | null;
  reliance?: number | null;
  model?: string | null;
  effort?: string | null;
  run_note?: string | null;
  started_at?: string | null;
  ended_at?: string | null;
  last_event_at?: string | null;
  started_by?: number | null;
  started_by_name?: string | null;
  requested_by?: Requester | null;
  conversation?: string | null;
  kind?: string | null;
  stale?: boolean;
  trigger?: string | null;
  summary?: string | null;
}

const recordFields: Readonly<Record<string, FieldKind>> = {
  id: 'number',
  task: 'number',
  task_key: 'text',
  task_title: 'text',
  title: 'text',
  status: 'text',
  desk: 'text',
  agent: 'text',
  agent_name: 'text',
  reliance: 'number',
  model: 'text',
  effort: 'text',
  run_note: 'text',
  started_at: 'text',
  ended_at: 'text',
  last_event_at: 'text',
  started_by: 'number',
  started_by_name: 'text',
  requested_by: 'object',
  conversation: 'text',
  kind: 'text',
  stale: 'boolean',
  trigger: 'text',
  summary: 'text',
};

/** The work records of a service reply (a list, or one with results), each field of its kind. */
export function readRunRecords(reply: unknown): ServerRunRecord[] {
  return resultsOf(reply)
    .map((entry) => fieldsOf(entry, recordFields))
    .filter((record): record is Record<string, unknown> & ServerRunRecord => typeof record?.id === 'number');
}

export interface RunRow<L extends LocalRun = LocalRun, R extends ServerRunRecord = ServerRunRecord> {
  id: string;
  task_id: number;
  key: string;
  title: string;
  status: string;
  desk: string;
  agent: string;
  started_at: string;
  ended_at: string | null;
  last_event_at: string;
  preview: string | null;
  local: L | null;
  remote: R | null;
  who: string | null;
  otherDesk: boolean;
  askedBy: string | null;
  run: string;
  note: string | null;
  mcp: boolean;
  stale: boolean;
  autopilot: boolean;
}

export interface MergeOptions {
  desk: string;
  meId?: number | null;
  mine?: boolean;
  thisMachine?: boolean;
}

function localRow<L extends LocalRun>(session: L, meId: unknown): RunRow<L, never> {
  return {
    id: `local:${session.task_id}`,
    task_id: session.task_id,
    key: session.key,
    title: session.title,
    status: session.status,
    desk: session.desk,
    agent: session.agent_name || session.agent || 'agent',
    started_at: session.started_at,
    ended_at: session.ended_at,
    last_event_at: session.last_event_at,
    preview: session.preview,
    local: session,
    remote: null,
    who: null,
    otherDesk: false,
    askedBy: session.requester ? askedByName(meId, session.requester) : null,
    run: runLabel(session),
    note: session.run_note || null,
    mcp: false,
    stale: false,
    autopilot: session.trigger === 'autopilot',
  };
}

function remoteRow<R extends ServerRunRecord>(run: R, desk: string): RunRow<never, R> {
  return {
    id: `server:${run.id}`,
    task_id: run.task as number,
    key: run.task_key || `#${run.task}`,
    title: run.task_title || run.title || '',
    status: run.status ?? '',
    desk: run.desk ?? '',
    agent: run.agent_name || run.agent || 'agent',
    started_at: run.started_at ?? '',
    ended_at: run.ended_at ?? null,
    last_event_at: run.last_event_at || run.started_at || '',
    preview: null,
    local: null,
    remote: run,
    who: run.started_by_name || null,
    otherDesk: run.desk !== desk,
    askedBy: askedByName(run.started_by, run.requested_by),
    run: runLabel(run),
    note: run.run_note || null,
    mcp: run.kind === 'mcp',
    stale: isStaleRun(run),
    autopilot: run.trigger === 'autopilot',
  };
}

/** This computer's sessions, then the service's runs that none of them stands for. */
export function mergeRuns<L extends LocalRun, R extends ServerRunRecord>(
  sessions: readonly L[],
  runs: readonly R[],
  { desk, meId = null, mine = false, thisMachine = false }: MergeOptions,
): RunRow<L, R>[] {
  const ours = ofSessions(sessions);
  const shown = runs.filter((run) => {
    if (ours(run)) return false;
    if (!run.task) return false;
    const askedMe = meId !== null && run.requested_by?.id === meId;
    if (mine && run.started_by !== meId && !askedMe) return false;
    return !(thisMachine && run.desk !== desk);
  });
  return [...sessions.map((s) => localRow(s, meId)), ...shown.map((run) => remoteRow(run, desk))];
}

export interface RunGroups<Row> {
  needsYou: Row[];
  running: Row[];
  stale: Row[];
  doneToday: Row[];
}

function newestFirst<Row>(rows: readonly Row[], at: (row: Row) => string): Row[] {
  return [...rows].sort((a, b) => (at(a) < at(b) ? 1 : at(a) > at(b) ? -1 : 0));
}

export function groupRuns<Row extends RunRow<LocalRun, ServerRunRecord>>(rows: readonly Row[], now = Date.now()): RunGroups<Row> {
  const ordered = newestFirst(rows, (row) => row.started_at);
  const fresh = ordered.filter((row) => !row.stale);
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const endOf = (row: Row) => row.ended_at || row.last_event_at;
  const finished = fresh.filter(
    (row) => isEnded(row) && Date.parse(endOf(row)) >= midnight.getTime(),
  );
  return {
    needsYou: fresh.filter((row) => row.status === 'waiting'),
    running: fresh.filter((row) => ['starting', 'running', 'offline', 'paused'].includes(row.status)),
    stale: ordered.filter((row) => row.stale),
    doneToday: newestFirst(finished, endOf),
  };
}

export interface Stage {
  id?: number;
  name?: string;
  category?: string;
  position?: number;
  workflow?: number | null;
}

/** The first stage by position of that category, in the workflow when one is given. */
export function stageOf<S extends Stage>(stages: readonly S[], workflow: number | null | undefined, category: string): S | undefined {
  const fitting = stages.filter(
    (stage) => stage.category === category && (workflow === null || workflow === undefined || stage.workflow === workflow),
  );
  return fitting.reduce<S | undefined>(
    (best, stage) => (best === undefined || (stage.position ?? 0) < (best.position ?? 0) ? stage : best),
    undefined,
  );
}
