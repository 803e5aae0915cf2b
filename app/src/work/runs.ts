// Run statuses: which are live, how each is marked, and how many runs are under way.

export type RunStatus = 'starting' | 'running' | 'offline' | 'waiting' | 'paused' | 'done' | 'failed' | 'cancelled';

export type WorkTone = 'running' | 'waiting' | 'done' | 'failed' | 'stale';

export interface WorkMarkSpec {
  tone: WorkTone;
  icon: string;
  label: string;
  spin: boolean;
}

const liveStatuses: readonly string[] = ['starting', 'running', 'waiting', 'offline'];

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

/** The live sessions plus each distinct open server run that none of the sessions stands for. */
export function countRuns(sessions: readonly SessionRunIds[], remote: readonly ServerRun[]): number {
  const conversations = new Set<unknown>();
  const serverIds = new Set<unknown>();
  for (const s of sessions) {
    if (s.conversation) conversations.add(s.conversation);
    if (s.server_conversation) conversations.add(s.server_conversation);
    if (s.server_id !== null && s.server_id !== undefined) serverIds.add(s.server_id);
  }
  const others = new Set<unknown>();
  for (const run of remote) {
    const open = run.status === 'running' || run.status === 'waiting';
    const ours = (run.conversation && conversations.has(run.conversation)) || serverIds.has(run.id);
    if (open && run.stale !== true && !ours) others.add(run.id);
  }
  return sessions.filter(isLive).length + others.size;
}
