// The asker's side of a work request: its key, the run it started, and how its progress reads.

export const notPickedUpMs = 45_000;
const runSlackMs = 5_000;

export function phoneRequestKey(ticketId: number, now = Date.now(), random = Math.random()): string {
  return `phone-${ticketId}-${now.toString(36)}-${Math.floor(random * 1e9).toString(36)}`.slice(0, 64);
}

export interface AskedRun {
  id: number;
  desk?: string | null;
  status?: string;
  started_at?: string | null;
  agent?: string | null;
  agent_name?: string | null;
  summary?: string | null;
}

export interface RequestState {
  state?: string;
  reason?: string | null;
}

/** The ticket's newest run on the desk that began no earlier than 5 s before the ask. */
export function runForRequest<R extends AskedRun>(desk: string, askedAt: string, runs: readonly R[]): R | undefined {
  const asked = Date.parse(askedAt);
  return runs
    .filter((r) => r.desk === desk && (Number.isNaN(asked) || Date.parse(r.started_at ?? '') >= asked - runSlackMs))
    .sort((a, b) => ((a.started_at ?? '') < (b.started_at ?? '') ? 1 : -1))[0];
}

export type ProgressKind =
  | 'asked'
  | 'not-picked-up'
  | 'starting'
  | 'running'
  | 'waiting'
  | 'done'
  | 'failed'
  | 'cancelled'
  | 'withdrawn'
  | 'not-started';

export interface RequestProgress {
  kind: ProgressKind;
  desk: string;
  agent?: string;
  summary?: string;
  why?: string;
}

export function requestProgress(desk: string, askedAt: string, runs: readonly AskedRun[], state: RequestState | null, now: number): RequestProgress {
  const run = runForRequest(desk, askedAt, runs);
  if (run) {
    const agent = run.agent_name || run.agent || '';
    switch (run.status) {
      case 'running':
      case 'waiting':
        return { kind: run.status, desk, agent };
      case 'done':
        return { kind: 'done', desk, summary: run.summary ?? '' };
      case 'failed':
        return { kind: 'failed', desk, why: run.summary ?? '' };
      case 'cancelled':
        return { kind: 'cancelled', desk };
      default:
        return { kind: 'asked', desk };
    }
  }
  switch (state?.state) {
    case 'cancelled':
      return { kind: 'withdrawn', desk };
    case 'failed':
      return { kind: 'not-started', desk, why: state.reason || `${desk} did not say why.` };
    case 'seen':
    case 'started':
      return { kind: 'starting', desk };
    default: {
      const asked = Date.parse(askedAt);
      return { kind: !Number.isNaN(asked) && now - asked > notPickedUpMs ? 'not-picked-up' : 'asked', desk };
    }
  }
}

const finalKinds: readonly ProgressKind[] = ['done', 'failed', 'cancelled', 'not-started', 'withdrawn'];
const pendingKinds: readonly ProgressKind[] = ['asked', 'not-picked-up', 'starting'];

export const isFinalProgress = (kind: ProgressKind) => finalKinds.includes(kind);
export const isPendingProgress = (kind: ProgressKind) => pendingKinds.includes(kind);
