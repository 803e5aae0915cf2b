// The rules and texts Finish the work rests on; none calls the service or keeps state.
import { detailText, errorText, isCommandError, webAppHost } from '../errors';
import { primaryRepo, shortSha, type RepoLink } from '../git';
import { charsWithEllipsis, textOf, type JsonObject } from '../lib';
import type {
  Build,
  Check,
  Commit,
  ConfirmChecks,
  DeployJob,
  FinishTarget,
  LiveReply,
  Pull,
  RunState,
  TicketCode,
} from './types';

const pullTitleMax = 255;
const runningStatuses = ['pending', 'running', 'queued'];
const finishedStatuses = ['success', 'failure', 'failed', 'cancelled', 'canceled', 'error'];
const mergeTimeSlackMs = 2 * 60_000;
const conflictsNamed = 5;

/** Where no merge commit is known, nothing that landed can be matched against it. */
export const landedUnknownText = 'Could not tell which commit landed: Git did not name the merge commit.';

const lower = (text: string) => text.toLowerCase();

export function isCommitHash(value: unknown): value is string {
  return typeof value === 'string' && /^[0-9a-f]{7,40}$/i.test(value.trim());
}

export function sameCommit(a: unknown, b: unknown): boolean {
  if (!isCommitHash(a) || !isCommitHash(b)) return false;
  const [x, y] = [lower(a.trim()), lower(b.trim())];
  return x.startsWith(y) || y.startsWith(x);
}

const sha7 = (hash: string | null | undefined) => shortSha(hash ?? '');

export function finishTarget(code: TicketCode | null | undefined, links: RepoLink[]): FinishTarget | null {
  const primary = primaryRepo(links);
  const candidates: { target: FinishTarget; primary: boolean; at: number }[] = [];
  for (const group of code?.repos ?? []) {
    const link = links.find((l) => lower(l.repo) === lower(group.repo ?? ''));
    if (!link) continue;
    for (const ref of group.refs ?? []) {
      const branch = typeof ref.ref === 'string' ? ref.ref : '';
      if (ref.kind !== 'branch' || ref.state === 'deleted' || !branch || branch === link.default_branch) continue;
      candidates.push({
        target: { repo: link.repo, branch, base: link.default_branch || 'master' },
        primary: link === primary,
        at: Date.parse(ref.at ?? '') || 0,
      });
    }
  }
  candidates.sort((a, b) => Number(b.primary) - Number(a.primary) || b.at - a.at);
  return candidates[0]?.target ?? null;
}

export function pullTitle(key: string, title: string): string {
  return charsWithEllipsis(`${key}: ${title}`.replace(/\s+/g, ' '), pullTitleMax);
}

export function openPullFor(pulls: Pull[], target: FinishTarget): Pull | null {
  const ofBranch = pulls.filter((p) => p.head === target.branch);
  return ofBranch.find((p) => p.base === target.base) ?? ofBranch[0] ?? null;
}

function conflictList(paths: string[] | undefined): string {
  if (!paths?.length) return '';
  const named = paths.slice(0, conflictsNamed).join(', ');
  return `: ${named}${paths.length > conflictsNamed ? '…' : ''}`;
}

export function mergeBlockReason(pull: Pull): string | null {
  if (pull.status === 'merged') return 'It is merged already.';
  if (pull.status !== 'open') return `It is ${pull.status || 'not open'}; only an open pull request is merged.`;
  const compare = pull.compare;
  if (compare?.error) return `Git could not compare the branches: ${compare.error}`;
  if (compare?.ahead === 0) return `${pull.head} has nothing that ${pull.base} doesn't have.`;
  const mergeable = typeof pull.mergeable === 'boolean' ? pull.mergeable : compare?.mergeable;
  if (mergeable === false) {
    return `Git reports conflicts with ${pull.base}${conflictList(compare?.conflicts)}. Resolve them on the branch first.`;
  }
  if (mergeable !== true) return 'Git has not said whether it can be merged yet. Check again in a moment.';
  return null;
}

const branchNameChar = /[\p{L}\p{N}_./-]/u;

function namesWholeWord(text: string, word: string): boolean {
  if (!word) return false;
  for (let at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
    const before = text[at - 1] ?? ' ';
    const after = text[at + word.length] ?? ' ';
    if (!branchNameChar.test(before) && !branchNameChar.test(after)) return true;
  }
  return false;
}

const subjectOf = (c: Commit) => (c.subject ?? '').trim();
const isMergeSubject = (c: Commit) => lower(subjectOf(c)).startsWith('merge');

function namesOnlyPull(subject: string, number: number): boolean {
  return [...subject.matchAll(/#(\d+)/g)].every((m) => Number(m[1]) === number);
}

export function findMergeCommit(pull: Pull, commits: Commit[]): string | null {
  // Git's number is read as it came: only a whole number may go into the pattern.
  const byNumber = Number.isSafeInteger(pull.number) ? new RegExp(`#${pull.number}(?!\\d)`) : null;
  const mergedAt = Date.parse(pull.merged_at ?? '');
  const found =
    commits.find((c) => byNumber?.test(`${c.subject ?? ''}\n${c.body ?? ''}`)) ??
    commits.find((c) => isMergeSubject(c) && namesWholeWord(subjectOf(c), pull.head ?? '')) ??
    (Number.isNaN(mergedAt)
      ? undefined
      : commits.find(
          (c) =>
            isMergeSubject(c) &&
            Math.abs(Date.parse(c.date ?? '') - mergedAt) <= mergeTimeSlackMs &&
            namesOnlyPull(subjectOf(c), pull.number),
        ));
  return found ? lower(found.hash) : null;
}

const mergeCommitNames = ['merge_commit', 'merge_commit_sha', 'merge_sha', 'sha', 'commit'];

export function mergeCommitOf(reply: unknown): string | null {
  const fields = (reply ?? {}) as Record<string, unknown>;
  for (const name of mergeCommitNames) {
    const value = fields[name];
    const hash = isCommitHash(value) ? value : (value as { sha?: unknown } | null)?.sha;
    if (isCommitHash(hash)) return lower(hash.trim());
  }
  return null;
}

export function isBuildFinished(build: Build): boolean {
  if (build.steps?.length) return !build.steps.some((s) => runningStatuses.includes(s.status));
  return finishedStatuses.includes(build.status ?? '');
}

export function isBuildRunning(status: string | undefined): boolean {
  return runningStatuses.includes(status ?? '');
}

export function reusableBuildId(job: DeployJob | null, mergeCommit: string | null): number | null {
  const last = job?.last_build;
  if (typeof last?.id !== 'number') return null;
  return isBuildRunning(last.status) || sameCommit(last.commit_sha ?? last.commit, mergeCommit) ? last.id : null;
}

export function isSelfDeployJob(job: string): boolean {
  const name = lower(job);
  return ['palisand', 'jx-palisand'].includes(name) || /^(jx-)?palisand-/.test(name);
}

/** The commit a build deployed, and where that was read. */
export function deployedCommitOf(build: Build | null): { sha: string; from: 'log' | 'build' } | null {
  const lines = [...(build?.log_tail ?? '').matchAll(/[\w.-]+-deployed-and-verified\s+([0-9a-f]{7,40})(?![0-9a-f])/gi)];
  const fromLog = lines.at(-1)?.[1];
  if (fromLog) return { sha: lower(fromLog), from: 'log' };
  return isCommitHash(build?.commit) ? { sha: lower(build.commit.trim()), from: 'build' } : null;
}

const verifyLine = [
  /-deployed-and-verified\s+[0-9a-f]{7,40}/i,
  /deploy complete/i,
  /\bhealth\w*\s.*\b200\b/i,
];

export function logVerdict(logTail: string | null | undefined): Check {
  const text = logTail ?? '';
  const exit = [...text.matchAll(/\[palisand\] exit code:\s*([+-]?\d+)/gi)].at(-1);
  const verify = text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => verifyLine.some((rule) => rule.test(line)))
    .at(-1);
  if (!exit) return { ok: false, text: 'The log tail has no exit code' };
  const code = Number(exit[1]);
  if (code !== 0) return { ok: false, text: `The build exited with ${code}` };
  if (!verify) return { ok: false, text: 'Exit code 0, but no verify line' };
  return { ok: true, text: `“${verify}”, then exit code 0` };
}

export function liveCheck(live: LiveReply | null, mergeCommit: string | null, reason?: string): Check {
  if (!live) return { ok: false, text: reason ? `The live check could not be made: ${reason}` : 'The live check could not be made.' };
  const url = live.url ?? '';
  const code = live.status_code;
  if (!code) return { ok: false, text: `${url} did not answer (000)` };
  if (code < 200 || code >= 400 || live.ok === false) return { ok: false, text: `${url} answered ${code}` };
  if (!isCommitHash(live.commit)) return { ok: true, text: `${url} answered ${code}; it doesn't say which commit it serves` };
  if (!mergeCommit) {
    return { ok: false, text: `${url} answered ${code}, serving ${sha7(live.commit)}; without the merge commit that can't be checked` };
  }
  if (!sameCommit(live.commit, mergeCommit)) {
    return { ok: false, text: `${url} answered ${code} but serves ${sha7(live.commit)}, not ${sha7(mergeCommit)}` };
  }
  return { ok: true, text: `${url} answered ${code}, serving ${sha7(live.commit)}` };
}

function pollerCommitCheck(state: RunState): Check {
  const head = state.poller?.deployed_head;
  if (!isCommitHash(head)) return { ok: false, text: 'The poller did not say which commit is deployed' };
  if (sameCommit(head, state.mergeCommit)) return { ok: true, text: `The deployed HEAD is ${sha7(head)}, the merge commit` };
  return { ok: false, text: `The deployed HEAD is ${sha7(head)}, not ${sha7(state.mergeCommit)}` };
}

function buildCommitCheck(state: RunState): Check {
  const deployed = deployedCommitOf(state.build);
  if (!deployed) return { ok: false, text: 'Neither the log nor the build names the deployed commit' };
  const source = deployed.from === 'log' ? '(from the deployed-and-verified line)' : '(from the build)';
  if (sameCommit(deployed.sha, state.mergeCommit)) return { ok: true, text: `${sha7(deployed.sha)}, the merge commit ${source}` };
  return { ok: false, text: `${sha7(deployed.sha)} was deployed, not ${sha7(state.mergeCommit)} ${source}` };
}

function buildStepsCheck(build: Build | null): Check {
  const steps = build?.steps ?? [];
  if (!steps.length) return { ok: false, text: 'The build has no steps' };
  const failed = steps.filter((s) => s.status !== 'success');
  if (failed.length) return { ok: false, text: failed.map((s) => `${s.name} ${s.status}`).join(', ') };
  return { ok: true, text: `${steps.length} of ${steps.length} succeeded` };
}

export function confirmChecks(state: RunState, reason?: string): ConfirmChecks {
  const live = liveCheck(state.live, state.mergeCommit, reason);
  if (state.deploy?.kind === 'gitop_poller') {
    const commit = state.mergeCommit ? pollerCommitCheck(state) : { ok: false, text: landedUnknownText };
    return {
      commit,
      steps: { ok: null, text: 'The GitOp poller has no build steps' },
      log: { ok: null, text: 'The GitOp poller has no build log' },
      live,
      all: commit.ok === true && live.ok === true,
    };
  }
  const checks = {
    commit: state.mergeCommit ? buildCommitCheck(state) : { ok: false, text: landedUnknownText },
    steps: buildStepsCheck(state.build),
    log: logVerdict(state.build?.log_tail),
    live,
  };
  return { ...checks, all: Object.values(checks).every((c) => c.ok === true) };
}

/** A time as the comments write it: its UTC date and minute; a time that cannot be read unchanged. */
export function commentTime(time: string): string {
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return time;
  return `${at.toISOString().slice(0, 16).replace('T', ' ')} UTC`;
}

/** The go-ahead comment's second line: what it approves. */
function goAheadSubject(state: RunState): string {
  const { repo, branch, base } = state.target;
  const what = state.pr ? `pull request #${state.pr.number}` : 'the pull request';
  const head = state.headSha ? `commit ${state.headSha}` : 'the branch head (Git did not name its commit)';
  return `${what}: ${branch} into ${base} in ${repo}, at ${head}.`;
}

export function goAheadText(state: RunState, who: string, time: string): string {
  return [
    `Go-ahead to merge and deploy, given by ${who} at ${commentTime(time)} with Finish the work in Brindlewick (D-0010).`,
    goAheadSubject(state),
  ].join('\n');
}

const goAheadOpening = /^Go-ahead to merge and deploy, given by (.+) at (.+) with Finish the work in Brindlewick \(D-0010\)\.$/;

/** Whether the comment was written by the person: only theirs can carry their go-ahead. */
function writtenBy(comment: JsonObject, personId: unknown): boolean {
  return typeof personId === 'number' && comment.author === personId;
}

/**
 * The person's go-ahead already on the ticket for the run's pull request at the head Git names
 * now (the latest such comment of theirs): who gave it and when. None when Git names no head,
 * since a go-ahead for an unnamed head approves no particular commit. A copy of the text by
 * anyone else is no go-ahead.
 */
export function goAheadOnTicket(
  comments: readonly JsonObject[],
  state: RunState,
  personId: unknown,
): { who: string; at: string } | null {
  if (!state.pr || !state.headSha) return null;
  const subject = goAheadSubject(state);
  for (const comment of [...comments].reverse()) {
    if (!writtenBy(comment, personId)) continue;
    const [opening, approved, ...rest] = (textOf(comment.body) ?? '').trim().split('\n');
    const given = goAheadOpening.exec(opening);
    if (given && approved === subject && rest.length === 0) return { who: given[1], at: textOf(comment.created_at) ?? given[2] };
  }
  return null;
}

function resultHeadline(state: RunState): string {
  if (state.deploy?.kind === 'none') {
    return `Finish the work: merged. ${state.target.repo} deploys nothing, so nothing was deployed.`;
  }
  if (state.confirm?.all) return 'Finish the work: deployed and verified.';
  if (state.steps.deploy.state === 'failed') return 'Finish the work: merged, but the deploy did not complete.';
  return 'Finish the work: deployed, but not every check passed.';
}

function mergeLine(state: RunState): string {
  const { branch, base } = state.target;
  const what = state.pr ? `Pull request #${state.pr.number} (${branch} into ${base})` : `${branch} into ${base}`;
  const goAhead = state.goAhead ? `, on ${state.goAhead.who}'s go-ahead at ${commentTime(state.goAhead.at)}` : '';
  return `- ${what} merged as ${state.mergeCommit ?? 'an unknown commit'}${goAhead}.`;
}

function deployLines(state: RunState): string[] {
  if (state.deploy?.kind === 'gitop_poller') return ['- Deployed by the GitOp poller (no Palisand job).'];
  if (state.deploy?.kind !== 'palisand') return [];
  const job = `- Job ${state.deploy.job || '?'}, build ${state.build?.id ?? 'not started'}.`;
  return state.jobFlag ? [job, `- ${state.jobFlag}`] : [job];
}

const verdicts = (ok: boolean | null) => (ok === null ? 'n/a' : ok ? 'ok' : 'NOT OK');
const sentence = (text: string) => `${text.replace(/\.$/, '')}.`;

function checkLines(state: RunState): string[] {
  const checks = state.confirm;
  if (!checks || state.deploy?.kind === 'none') return [];
  const named: [string, Check][] = [
    ['Commit', checks.commit],
    ['Steps', checks.steps],
    ['Log tail', checks.log],
    ['Live', checks.live],
  ];
  return named.map(([label, check]) => `- ${label} (${verdicts(check.ok)}): ${sentence(check.text)}`);
}

export function finishResultText(state: RunState): string {
  return [
    resultHeadline(state),
    mergeLine(state),
    ...deployLines(state),
    ...(state.steps.deploy.state === 'failed' ? [`- Deploy: ${state.steps.deploy.note}`] : []),
    ...checkLines(state),
    "The ticket stays where it is; moving it is the owner's choice.",
  ].join('\n');
}

export type FinishErrorStep = 'pr' | 'merge' | 'deploy';

function conflictText(step: FinishErrorStep): string {
  if (step === 'merge') return 'Git does not report this pull request as mergeable.';
  if (step === 'deploy') return 'A build is already running, or the job is disabled.';
  return 'Git refused: a pull request for this branch may exist already.';
}

function httpFallback(status: number, step: FinishErrorStep): string | undefined {
  const deploy = step === 'deploy';
  if (status === 403) return "This needs Brindlewick's manage permission (and not a read-only key).";
  if (status === 409) return conflictText(step);
  if (status === 404) {
    return deploy
      ? `${webAppHost} has no deploy information for this repository (or no /deploy/api yet).`
      : 'Git has no such repository, branch or pull request here.';
  }
  if (status === 502 || status === 503) {
    return deploy ? 'Deploys are not reachable right now.' : 'Git is unreachable right now. Please try again.';
  }
  return undefined;
}

export function finishErrorText(error: unknown, step: FinishErrorStep): string {
  if (!isCommandError(error) || error.kind !== 'http') return errorText(error);
  const detail = detailText(error.detail);
  const status = typeof error.status === 'number' ? error.status : 0;
  return detail || httpFallback(status, step) || errorText(error);
}
