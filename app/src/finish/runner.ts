// Finish the work's runner: one action at a time per run, each answer an event of the reducer.
import { api } from '../api';
import { errorStatus } from '../errors';
import { shortSha } from '../git';
import { resultsOf, type JsonObject } from '../lib';
import { ticketKey, type Ticket } from '../tickets';
import { finishReducer, isSettled, type FinishEvent } from './reducer';
import {
  findMergeCommit,
  finishErrorText,
  finishResultText,
  goAheadOnTicket,
  goAheadText,
  isBuildFinished,
  mergeCommitOf,
  openPullFor,
  pullTitle,
  reusableBuildId,
  sameCommit,
} from './rules';
import { lifeOf, loadStoredRuns, newRun, patchRun, putRun, removeRun, restoreRun, runOf, saveRuns } from './store';
import type { Build, Commit, DeployJob, DeploySettings, FinishTarget, LiveReply, Poller, Pull, Run, RunState, StepName } from './types';

export const finishPollMs = 25_000;
const mergeSearchDepth = 50;
const stoppedText = 'Finish the work stopped: an answer did not fit the step it was waiting for.';
const commentsUnreadText =
  "Finish the work could not read the ticket's comments to see what was posted before the app stopped. Trying again.";

type Action = (run: Run) => Promise<FinishEvent>;

const failed = (step: StepName, why: string): FinishEvent => ({ type: 'failed', step, why });

/** Whether the run that `life` began is still the ticket's run. */
const alive = (task: number, life: object | undefined) => life !== undefined && lifeOf(task) === life;

function baseCommits(state: RunState, base: string | undefined): Promise<Commit[]> {
  return api.git
    .commits(state.target.repo, base || state.target.base, mergeSearchDepth)
    .then((list) => list as Commit[])
    .catch(() => []);
}

async function openPull({ key, title, state }: Run): Promise<FinishEvent> {
  const { repo, branch, base } = state.target;
  try {
    const open = openPullFor((await api.git.pulls(repo, 'open')) as Pull[], state.target);
    if (open) return { type: 'pr', pr: open, reused: true };
    const description = `${key}: ${title}\n\nOpened by Finish the work in Brindlewick.`;
    const made = (await api.git.createPull(repo, { title: pullTitle(key, title), base, head: branch, description })) as Pull;
    const pr = { ...made, base: made.base ?? base, head: made.head ?? branch, status: made.status ?? 'open' };
    return { type: 'pr', pr, reused: false };
  } catch (error) {
    return failed('pr', finishErrorText(error, 'pr'));
  }
}

/** The pull request as Git has it now; merged elsewhere when its merge commit can be found. */
async function readPull(state: RunState): Promise<FinishEvent & { type: 'pull' | 'merged_elsewhere' }> {
  const pull = (await api.git.pull(state.target.repo, state.pr?.number ?? 0)) as Pull;
  if (pull.status === 'merged') {
    const commit = findMergeCommit(pull, await baseCommits(state, pull.base));
    if (commit) return { type: 'merged_elsewhere', commit };
  }
  return { type: 'pull', detail: pull };
}

async function askMergeable({ state }: Run): Promise<FinishEvent> {
  return readPull(state).catch((error) => failed('merge', finishErrorText(error, 'merge')));
}

function movedSinceGoAhead(state: RunState, pull: Pull): string | null {
  const approved = state.goAhead?.commit ?? null;
  if (!pull.head_sha || sameCommit(pull.head_sha, approved)) return null;
  const then = approved ? shortSha(approved) : 'unknown';
  return `The branch moved since the go-ahead (${then}, now ${shortSha(pull.head_sha)}). Start Finish the work again to approve the new commit.`;
}

/** The merged pull request as Git has it, for the time Git says it was merged; the merge is done either way. */
async function pullAfterMerge(repo: string, pull: Pull): Promise<Pull> {
  try {
    return { ...pull, ...((await api.git.pull(repo, pull.number)) as Pull) };
  } catch {
    return pull;
  }
}

async function mergePull({ state }: Run): Promise<FinishEvent> {
  const { repo, base } = state.target;
  try {
    const read = await readPull(state);
    if (read.type === 'merged_elsewhere') return read;
    const pull = read.detail;
    if (pull.status === 'merged') {
      return failed('merge', `It was merged, but Git did not say which commit, so the deploy can't be checked. Look at ${base} in the Code tab.`);
    }
    if (pull.status !== 'open') return failed('merge', `It is ${pull.status || 'not open'}; only an open pull request is merged.`);
    const moved = movedSinceGoAhead(state, pull);
    if (moved) return failed('merge', moved);
    const reply = await api.git.merge(repo, pull.number, 'merge');
    // Without a named commit only one that is recognisably this merge will do: checking the
    // deploy against some other commit of the base would pass for the wrong change.
    const commit =
      mergeCommitOf(reply) ?? findMergeCommit(await pullAfterMerge(repo, pull), await baseCommits(state, pull.base));
    return { type: 'merged', commit };
  } catch (error) {
    return failed('merge', finishErrorText(error, 'merge'));
  }
}

async function readDeploy({ state }: Run): Promise<FinishEvent> {
  try {
    const deploy = (await api.deploy.repo(state.target.repo)) as DeploySettings;
    const job = deploy.kind === 'palisand' && deploy.job ? ((await api.deploy.job(deploy.job)) as DeployJob) : null;
    return { type: 'deploy', deploy, job, at: Date.now() };
  } catch (error) {
    return failed('deploy', finishErrorText(error, 'deploy'));
  }
}

/** The build to follow: the one started now, or, when the job is busy (409), its last one. */
async function startedBuildId({ task, state }: Run, job: string): Promise<number> {
  try {
    const commit = state.mergeCommit ? { commit: state.mergeCommit } : {};
    const reply = (await api.deploy.startBuild(job, { ticket: task, ...commit })) as { build?: { id?: unknown } };
    const id = reply?.build?.id;
    if (typeof id !== 'number') throw new Error('The deploy service did not name the build it started.');
    return id;
  } catch (error) {
    if (errorStatus(error) !== 409) throw error;
    const last = ((await api.deploy.job(job)) as DeployJob).last_build?.id;
    if (typeof last !== 'number') throw error;
    return last;
  }
}

async function startBuild(run: Run): Promise<FinishEvent> {
  const job = run.state.deploy?.job ?? '';
  try {
    // The job as it is now: a build of this merge started before the app stopped is followed,
    // not started again.
    const now = (await api.deploy.job(job)) as DeployJob;
    const id = reusableBuildId(now, run.state.mergeCommit) ?? (await startedBuildId(run, job));
    return { type: 'build', build: (await api.deploy.build(id)) as Build, at: Date.now() };
  } catch (error) {
    return failed('deploy', finishErrorText(error, 'deploy'));
  }
}

async function readDeployAgain({ state }: Run): Promise<FinishEvent> {
  if (state.deploy?.kind === 'gitop_poller') {
    return { type: 'poller', poller: (await api.deploy.poller(state.target.repo)) as Poller, at: Date.now() };
  }
  return { type: 'build', build: (await api.deploy.build(state.build?.id ?? 0)) as Build, at: Date.now() };
}

async function readLive({ state }: Run): Promise<FinishEvent> {
  if (!state.deploy?.live_url) return failed('confirm', `no live URL is set on ${state.target.repo}'s repository`);
  try {
    return { type: 'live', live: (await api.deploy.live(state.target.repo)) as LiveReply };
  } catch (error) {
    return failed('confirm', finishErrorText(error, 'deploy'));
  }
}

async function postResult({ task, state }: Run): Promise<FinishEvent> {
  const body = finishResultText(state);
  const life = lifeOf(task);
  patchRun(task, { posting: { kind: 'result', body } });
  try {
    await api.addComment(task, body);
    return { type: 'commented' };
  } catch (error) {
    return failed('comment', `The result was not posted: ${finishErrorText(error, 'pr')}`);
  } finally {
    if (alive(task, life)) patchRun(task, { posting: null });
  }
}

function followsDeploy(state: RunState): boolean {
  const kind = state.deploy?.kind;
  return kind === 'gitop_poller' || (kind === 'palisand' && state.build !== null && !isBuildFinished(state.build));
}

/** The action the run's state asks for, or the timed read, or nothing. */
function nextAction(state: RunState): Action | 'timed' | null {
  const { steps } = state;
  if (steps.pr.state === 'active') return openPull;
  if (steps.merge.state === 'active' && state.pr) {
    if (!state.goAhead) return askMergeable;
    return state.mergeCommit ? null : mergePull;
  }
  if (steps.deploy.state === 'active') {
    if (!state.deploy) return readDeploy;
    if (state.deploy.kind === 'palisand' && !state.build && state.deploy.job) return startBuild;
    return followsDeploy(state) ? 'timed' : null;
  }
  if (steps.confirm.state === 'active') return readLive;
  if (steps.comment.state === 'active') return postResult;
  return null;
}

/** Applies an event; a state it did not move stops the run with a note. */
function applyEvent(task: number, event: FinishEvent) {
  const run = runOf(task);
  if (!run) return;
  const state = finishReducer(run.state, event);
  const moved = state !== run.state;
  patchRun(task, { state, busy: false, ...(moved ? {} : { error: stoppedText }) });
  if (moved) advanceRun(task);
}

function readLater(task: number, life: object) {
  const timer = setTimeout(async () => {
    const run = runOf(task);
    if (!run || !alive(task, life)) return;
    try {
      const event = await readDeployAgain(run);
      if (!alive(task, life)) return;
      const now = runOf(task)!;
      patchRun(task, { timer: null, error: '', state: finishReducer(now.state, event) });
    } catch (error) {
      if (!alive(task, life)) return;
      const why = finishErrorText(error, 'deploy');
      patchRun(task, { timer: null, error: `The last read failed; trying again in 25 s. ${why}` });
    }
    advanceRun(task);
  }, finishPollMs);
  patchRun(task, { timer });
}

export function advanceRun(task: number): void {
  const run = runOf(task);
  if (!run || run.busy || run.timer) return;
  const life = lifeOf(task)!;
  const action = nextAction(run.state);
  if (action === 'timed') return readLater(task, life);
  if (!action) return;
  const started = patchRun(task, { busy: true })!;
  void action(started).then((event) => {
    if (alive(task, life)) applyEvent(task, event);
  });
}

export function startFinishRun(ticket: Ticket, target: FinishTarget): void {
  putRun(newRun(ticket.id, ticketKey(ticket), ticket.title ?? '', target));
  advanceRun(ticket.id);
}

export function dismissFinishRun(task: number): void {
  const run = runOf(task);
  if (run && !run.busy && isSettled(run.state)) removeRun(task);
}

/** The name a go-ahead is given in: the person's name, user name or e-mail. */
export function goAheadName(me: JsonObject | null | undefined): string {
  const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  const name = `${text(me?.first_name)} ${text(me?.last_name)}`.trim();
  return name || text(me?.username) || text(me?.email) || 'the owner';
}

/** Every comment of the ticket, page after page: the one looked for may lie past the first. */
async function everyComment(task: number): Promise<JsonObject[]> {
  const comments: JsonObject[] = [];
  for (let page = 1; ; page++) {
    const reply = await api.commentsPage(task, page);
    const results = resultsOf<JsonObject>(reply);
    comments.push(...results);
    const count = (reply as { count?: unknown } | null)?.count;
    if (results.length === 0 || typeof count !== 'number' || comments.length >= count) return comments;
  }
}

/** The go-ahead as recorded on the ticket: the person's own already there for this pull request
 * and head (an answer lost on its way, or a run that stopped), else a new comment. */
async function recordGoAhead(task: number, state: RunState, personId: unknown, who: string, at: string): Promise<{ who: string; at: string }> {
  const recorded = goAheadOnTicket(await everyComment(task), state, personId);
  if (recorded) return recorded;
  await api.addComment(task, goAheadText(state, who, at));
  return { who, at };
}

export async function giveGoAhead(run: Run, me: JsonObject | null | undefined): Promise<void> {
  const { task } = run;
  const current = runOf(task);
  const life = lifeOf(task);
  if (!current || current.busy || current.posting || current.state.steps.merge.state !== 'waiting' || !current.state.pr) return;
  const who = goAheadName(me);
  const at = new Date().toISOString();
  const body = goAheadText(current.state, who, at);
  patchRun(task, { busy: true, error: '', posting: { kind: 'go_ahead', body, who, at } });
  try {
    const given = await recordGoAhead(task, current.state, me?.id, who, at);
    if (!alive(task, life)) return;
    const now = runOf(task)!;
    patchRun(task, { busy: false, posting: null, state: finishReducer(now.state, { type: 'go_ahead', ...given }) });
  } catch (error) {
    if (!alive(task, life)) return;
    const why = finishErrorText(error, 'pr');
    patchRun(task, {
      busy: false,
      posting: null,
      error: `The go-ahead could not be recorded on the ticket, so nothing was merged. ${why}`,
    });
  }
  advanceRun(task);
}

export async function checkMergeAgain(run: Run): Promise<void> {
  const { task } = run;
  const current = runOf(task);
  const life = lifeOf(task);
  if (!current || current.busy || !current.state.pr) return;
  patchRun(task, { busy: true });
  try {
    const event = await readPull(current.state);
    if (!alive(task, life)) return;
    patchRun(task, { busy: false, error: '', state: finishReducer(runOf(task)!.state, event) });
    advanceRun(task);
  } catch (error) {
    if (alive(task, life)) patchRun(task, { busy: false, error: finishErrorText(error, 'merge') });
  }
}

function landed(comments: JsonObject[], body: string): boolean {
  return comments.some((c) => typeof c.body === 'string' && c.body.trim() === body.trim());
}

/** Settles a comment that was being posted when the app stopped, then lets the run go on. */
async function recoverPosting(task: number, life: object): Promise<void> {
  const posting = runOf(task)?.posting;
  if (posting) {
    patchRun(task, { busy: true });
    let comments: JsonObject[];
    try {
      comments = await everyComment(task);
    } catch {
      if (!alive(task, life)) return;
      const timer = setTimeout(() => {
        if (!alive(task, life)) return;
        patchRun(task, { timer: null });
        void recoverPosting(task, life);
      }, finishPollMs);
      patchRun(task, { busy: false, error: commentsUnreadText, timer });
      return;
    }
    if (!alive(task, life)) return;
    let state = runOf(task)!.state;
    if (landed(comments, posting.body) && posting.kind === 'result') state = finishReducer(state, { type: 'commented' });
    if (landed(comments, posting.body) && posting.kind === 'go_ahead' && posting.who && posting.at) {
      state = finishReducer(state, { type: 'go_ahead', who: posting.who, at: posting.at });
    }
    patchRun(task, { busy: false, posting: null, state });
  }
  const { state } = runOf(task)!;
  const asking = state.steps.merge.state === 'waiting'
    ? { ...state, steps: { ...state.steps, merge: { state: 'active' as const, note: 'Asking Git again whether it can be merged…' } } }
    : state;
  patchRun(task, { error: '', state: asking });
  advanceRun(task);
}

/** Resumes the organisation's stored runs whose tickets have no run yet. */
export async function resumeStoredRuns(): Promise<void> {
  for (const entry of await loadStoredRuns()) {
    const life = restoreRun(entry);
    if (life) void recoverPosting(entry.task, life);
  }
  // Runs started while the stored ones were read are kept too.
  saveRuns();
}
