// The records Finish the work reads from Git and the deploy service, and the run it keeps.
export interface FinishTarget {
  repo: string;
  branch: string;
  base: string;
}

export const stepNames = ['pr', 'merge', 'deploy', 'confirm', 'comment'] as const;
export type StepName = (typeof stepNames)[number];

export const stepLabels: Readonly<Record<StepName, string>> = {
  pr: 'Pull request',
  merge: 'Merge',
  deploy: 'Deploy',
  confirm: 'Confirm',
  comment: 'Comment on the ticket',
};

export const stepStates = ['todo', 'active', 'waiting', 'blocked', 'done', 'failed', 'skipped'] as const;
export type StepState = (typeof stepStates)[number];

export const stepStateMarks: Readonly<Record<StepState, string>> = {
  todo: 'Not yet',
  active: 'Working',
  waiting: 'Your go-ahead',
  blocked: 'Blocked',
  done: 'Done',
  failed: 'Failed',
  skipped: 'Skipped',
};

export interface Step {
  state: StepState;
  note: string;
}

export type Steps = Record<StepName, Step>;

export interface Comparison {
  ahead?: number;
  mergeable?: boolean | null;
  conflicts?: string[];
  error?: string;
}

export interface Pull {
  number: number;
  status?: string;
  head?: string;
  base?: string;
  head_sha?: string | null;
  mergeable?: boolean | null;
  compare?: Comparison | null;
  merged_at?: string | null;
  [member: string]: unknown;
}

export interface Commit {
  hash: string;
  subject?: string;
  body?: string;
  date?: string;
}

export interface DeploySettings {
  kind?: string;
  job?: string | null;
  live_url?: string | null;
  [member: string]: unknown;
}

export interface LastBuild {
  id?: unknown;
  status?: string;
  commit_sha?: string | null;
  commit?: string | null;
}

export interface DeployJob {
  enabled?: boolean;
  last_polled_at?: string | null;
  last_build?: LastBuild | null;
  [member: string]: unknown;
}

export interface BuildStep {
  name: string;
  status: string;
}

export interface Build {
  id: number;
  status?: string;
  steps?: BuildStep[];
  log_tail?: string | null;
  commit?: string | null;
  [member: string]: unknown;
}

export interface Poller {
  deployed_head?: string | null;
  reason?: string | null;
}

export interface LiveReply {
  url?: string;
  status_code?: number | null;
  ok?: boolean;
  commit?: string | null;
}

/** A check of the confirm step; `ok` is null where the check does not apply. */
export interface Check {
  ok: boolean | null;
  text: string;
}

export interface ConfirmChecks {
  commit: Check;
  steps: Check;
  log: Check;
  live: Check;
  all: boolean;
}

export interface GoAhead {
  who: string;
  at: string;
  commit: string | null;
}

export interface RunState {
  target: FinishTarget;
  steps: Steps;
  pr: Pull | null;
  prReused: boolean;
  headSha: string | null;
  goAhead: GoAhead | null;
  mergeCommit: string | null;
  deploy: DeploySettings | null;
  job: DeployJob | null;
  jobFlag: string | null;
  build: Build | null;
  poller: Poller | null;
  live: LiveReply | null;
  confirm: ConfirmChecks | null;
  followSince: number | null;
}

export interface Posting {
  kind: 'go_ahead' | 'result';
  body: string;
  who?: string;
  at?: string;
}

export interface Run {
  task: number;
  key: string;
  title: string;
  state: RunState;
  busy: boolean;
  timer: ReturnType<typeof setTimeout> | null;
  error: string;
  posting: Posting | null;
  v: number;
  savedAt: number;
}

/** A ticket's code as the service lists it: references per repository. */
export interface TicketCode {
  repos?: { repo: string; refs?: { kind?: string; ref?: unknown; state?: string | null; at?: string | null }[] }[];
  [member: string]: unknown;
}
