// How each answer moves a Finish the work run from step to step.
import { shortSha } from '../git';
import {
  confirmChecks,
  isBuildFinished,
  isBuildRunning,
  isSelfDeployJob,
  landedUnknownText,
  mergeBlockReason,
  sameCommit,
} from './rules';
import {
  stepNames,
  type Build,
  type DeployJob,
  type DeploySettings,
  type FinishTarget,
  type LiveReply,
  type Poller,
  type Pull,
  type RunState,
  type StepName,
  type StepState,
} from './types';

export const buildGiveUpMs = 45 * 60_000;
export const pollerGiveUpMs = 20 * 60_000;

export type FinishEvent =
  | { type: 'pr'; pr: Pull; reused: boolean }
  | { type: 'pull'; detail: Pull }
  | { type: 'go_ahead'; who: string; at: string }
  | { type: 'merged'; commit: string | null }
  | { type: 'merged_elsewhere'; commit: string }
  | { type: 'deploy'; deploy: DeploySettings; job: DeployJob | null; at: number }
  | { type: 'build'; build: Build; at: number }
  | { type: 'poller'; poller: Poller; at: number }
  | { type: 'live'; live: LiveReply | null; why?: string }
  | { type: 'commented' }
  | { type: 'failed'; step: StepName; why: string };

const sha7 = (hash: string | null | undefined) => shortSha(hash ?? '');

export function newFinishRun(target: FinishTarget): RunState {
  const todo = { state: 'todo' as const, note: '' };
  return {
    target,
    steps: {
      pr: { state: 'active', note: `Looking for an open pull request of ${target.branch}…` },
      merge: todo,
      deploy: todo,
      confirm: todo,
      comment: todo,
    },
    pr: null,
    prReused: false,
    headSha: null,
    goAhead: null,
    mergeCommit: null,
    deploy: null,
    job: null,
    jobFlag: null,
    build: null,
    poller: null,
    live: null,
    confirm: null,
    followSince: null,
  };
}

type StepChanges = Partial<Record<StepName, [StepState, string]>>;

function withSteps(state: RunState, changes: StepChanges): RunState {
  const steps = { ...state.steps };
  for (const [name, [to, note]] of Object.entries(changes) as [StepName, [StepState, string]][]) {
    steps[name] = { state: to, note };
  }
  return { ...state, steps };
}

function skipRest(state: RunState): RunState {
  const steps = { ...state.steps };
  for (const name of stepNames) if (steps[name].state === 'todo') steps[name] = { state: 'skipped', note: 'Not reached.' };
  return { ...state, steps };
}

const postingResult: [StepState, string] = ['active', 'Posting the result…'];

function toConfirm(state: RunState, deploy: StepState, note: string): RunState {
  return withSteps(state, { deploy: [deploy, note], confirm: ['active', 'Checking the live site…'] });
}

function deploying(state: RunState): [StepState, string] {
  return ['active', `Reading how ${state.target.repo} deploys…`];
}

function isIn(state: RunState, step: StepName, ...states: StepState[]): boolean {
  return states.includes(state.steps[step].state);
}

function onPr(state: RunState, pr: Pull, reused: boolean): RunState {
  const what = `(${pr.head} into ${pr.base})`;
  const note = reused ? `#${pr.number} is open already; using it ${what}` : `#${pr.number} opened ${what}`;
  return {
    ...withSteps(state, { pr: ['done', note], merge: ['active', 'Asking Git whether it can be merged…'] }),
    pr,
    prReused: reused,
  };
}

function onPull(state: RunState, detail: Pull): RunState {
  const headSha = detail.head_sha ?? state.headSha;
  const reason = mergeBlockReason(detail);
  const merge: [StepState, string] = reason
    ? ['blocked', reason]
    : ['waiting', `Git can merge #${detail.number} into ${detail.base ?? state.target.base} with a merge commit.`];
  return { ...withSteps(state, { merge }), headSha };
}

function onMerged(state: RunState, commit: string | null): RunState {
  const { base } = state.target;
  const note = commit ? `Merged into ${base} as ${sha7(commit)}` : `Merged into ${base}; Git did not name the merge commit.`;
  return {
    ...withSteps(state, { merge: ['done', note], deploy: deploying(state) }),
    mergeCommit: commit?.toLowerCase() ?? null,
  };
}

function onMergedElsewhere(state: RunState, commit: string): RunState {
  const what = state.pr ? `Pull request #${state.pr.number}` : 'The pull request';
  const note = `${what} was merged already (as ${sha7(commit)}); following its deploy.`;
  return {
    ...withSteps(state, { merge: ['done', note], deploy: deploying(state) }),
    mergeCommit: commit.toLowerCase(),
  };
}

function jobFlagOf(job: string, reply: DeployJob | null): string | null {
  if (reply?.last_polled_at !== null) return null;
  return `Job ${job} has never polled: a push alone never builds it, so Finish the work starts the build.`;
}

function onDeploy(state: RunState, deploy: DeploySettings, job: DeployJob | null, at: number): RunState {
  const read = { ...state, deploy, job };
  const { repo } = state.target;
  const kind = deploy.kind ?? '';
  if (kind === 'none') {
    return withSteps(read, {
      deploy: ['skipped', `${repo} deploys nothing; there is nothing to deploy.`],
      confirm: ['skipped', 'Nothing was deployed, so there is nothing to confirm.'],
      comment: postingResult,
    });
  }
  if (kind === 'gitop_poller') {
    // No deployed HEAD can be told to be an unknown merge commit: there is nothing to wait for.
    if (!state.mergeCommit) return toConfirm(read, 'failed', landedUnknownText);
    const note = `Waiting for the GitOp poller to deploy ${sha7(state.mergeCommit)}…`;
    return { ...withSteps(read, { deploy: ['active', note] }), followSince: at };
  }
  if (kind !== 'palisand') {
    return skipRest(withSteps(read, { deploy: ['failed', `${repo} deploys as “${kind}”, which this app doesn't know.`] }));
  }
  const name = deploy.job;
  const blocked = !name
    ? `${repo} deploys through Palisand, but no job is set on its repository.`
    : isSelfDeployJob(name)
      ? `${name} deploys Palisand itself. It is deployed by hand, never from here.`
      : job?.enabled === false
        ? `Job ${name} is disabled in Palisand.`
        : null;
  if (blocked || !name) return skipRest(withSteps(read, { deploy: ['blocked', blocked ?? ''] }));
  return {
    ...withSteps(read, { deploy: ['active', `Starting job ${name}…`] }),
    followSince: at,
    jobFlag: jobFlagOf(name, job),
  };
}

function finishedBuildNote(build: Build): [StepState, string] {
  const steps = build.steps ?? [];
  const failed = steps.filter((s) => s.status !== 'success');
  if (failed.length) return ['failed', `Build ${build.id}: ${failed.map((s) => `${s.name} ${s.status}`).join(', ')}`];
  if (!steps.length && build.status !== 'success') {
    return ['failed', `Build ${build.id} ended ${build.status} without running a step`];
  }
  return ['done', `Build ${build.id}: every step succeeded`];
}

function onBuild(state: RunState, build: Build, at: number): RunState {
  const read = { ...state, build };
  if (isBuildFinished(build)) return toConfirm(read, ...finishedBuildNote(build));
  const steps = build.steps ?? [];
  const pending = steps.find((s) => isBuildRunning(s.status));
  if (at - (state.followSince ?? at) > buildGiveUpMs) {
    const still = pending ? `; ${pending.name} was still ${pending.status}` : '';
    return toConfirm(read, 'failed', `Stopped following build ${build.id} after 45 minutes${still}. Check it in Palisand.`);
  }
  const done = steps.filter((s) => !isBuildRunning(s.status)).length;
  const note = pending
    ? `Build ${build.id}: ${pending.name} (${done} of ${steps.length} steps done)`
    : `Build ${build.id}: ${build.status}, waiting for its steps`;
  return withSteps(read, { deploy: ['active', note] });
}

function onPoller(state: RunState, poller: Poller, at: number): RunState {
  const read = { ...state, poller };
  // Without the merge commit there is nothing to wait for: no HEAD can be told to be it.
  if (!state.mergeCommit) return toConfirm(read, 'failed', landedUnknownText);
  const deployed = poller.deployed_head;
  if (sameCommit(deployed, state.mergeCommit)) {
    return toConfirm(read, 'done', `The GitOp poller deployed ${sha7(state.mergeCommit)}`);
  }
  const head = deployed ? `still ${sha7(deployed)}` : 'not known';
  const why = poller.reason ? ` (${poller.reason})` : '';
  if (at - (state.followSince ?? at) > pollerGiveUpMs) {
    const note = `After 20 minutes the deployed HEAD is ${head}${why}, not ${sha7(state.mergeCommit)}.`;
    return toConfirm(read, 'failed', note);
  }
  return withSteps(read, { deploy: ['active', `Waiting for the GitOp poller: the deployed HEAD is ${head}${why}`] });
}

function onLive(state: RunState, live: LiveReply | null, why?: string): RunState {
  const read = { ...state, live };
  const checks = confirmChecks(read, why);
  const applying = [checks.commit, checks.steps, checks.log, checks.live].filter((c) => c.ok !== null);
  const passed = applying.filter((c) => c.ok).length;
  const confirm: [StepState, string] = !state.mergeCommit
    ? ['failed', landedUnknownText]
    : checks.all
      ? ['done', `All ${applying.length} confirmed`]
      : ['failed', `${passed} of ${applying.length} confirmed`];
  return { ...withSteps(read, { confirm, comment: postingResult }), confirm: checks };
}

function onFailed(state: RunState, step: StepName, why: string): RunState {
  const merged = state.steps.merge.state === 'done';
  if (step === 'deploy' && merged && state.deploy) return toConfirm(state, 'failed', why);
  if (step === 'deploy' && merged) {
    return withSteps(state, { deploy: ['failed', why], confirm: ['skipped', 'Not reached.'], comment: postingResult });
  }
  if (step === 'confirm') return onLive(state, null, why);
  return skipRest(withSteps(state, { [step]: ['failed', why] }));
}

/** The state after an event; the same state when the event does not apply to it. */
export function finishReducer(state: RunState, event: FinishEvent): RunState {
  switch (event.type) {
    case 'pr':
      return isIn(state, 'pr', 'active') ? onPr(state, event.pr, event.reused) : state;
    case 'pull':
      return isIn(state, 'merge', 'active', 'blocked', 'waiting') ? onPull(state, event.detail) : state;
    case 'go_ahead':
      return isIn(state, 'merge', 'waiting')
        ? {
            ...withSteps(state, { merge: ['active', 'Merging…'] }),
            goAhead: { who: event.who, at: event.at, commit: state.headSha },
          }
        : state;
    case 'merged':
      return isIn(state, 'merge', 'active') && state.goAhead ? onMerged(state, event.commit) : state;
    case 'merged_elsewhere':
      return isIn(state, 'merge', 'active', 'blocked', 'waiting') ? onMergedElsewhere(state, event.commit) : state;
    case 'deploy':
      return isIn(state, 'deploy', 'active') && !state.deploy ? onDeploy(state, event.deploy, event.job, event.at) : state;
    case 'build':
      return isIn(state, 'deploy', 'active') && state.deploy?.kind === 'palisand'
        ? onBuild(state, event.build, event.at)
        : state;
    case 'poller':
      return isIn(state, 'deploy', 'active') && state.deploy?.kind === 'gitop_poller'
        ? onPoller(state, event.poller, event.at)
        : state;
    case 'live':
      return isIn(state, 'confirm', 'active') ? onLive(state, event.live, event.why) : state;
    case 'commented':
      return isIn(state, 'comment', 'active')
        ? withSteps(state, { comment: ['done', 'Posted on the ticket. The ticket stays where it is.'] })
        : state;
    case 'failed':
      return isIn(state, event.step, 'done', 'skipped') ? state : onFailed(state, event.step, event.why);
  }
}

/** Settled: no step is active or waiting. */
export function isSettled(state: RunState): boolean {
  return !stepNames.some((name) => isIn(state, name, 'active', 'waiting'));
}
