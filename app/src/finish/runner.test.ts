import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import type { Ticket } from '../tickets';
import { checkMergeAgain, dismissFinishRun, finishPollMs, giveGoAhead, resumeStoredRuns, startFinishRun } from './runner';
import { patchRun, runOf, switchFinishOrg } from './store';
import type { Run } from './types';

const ticket: Ticket = { id: 42, key: 'ABC-12', title: 'Fix  login', stage_category: 'review' };
const target = { repo: 'acme/web', branch: 'ABC-12-login', base: 'main' };
const head = '1111111aaaaaaa';
const mergeSha = 'abcdef1234567';
const me = { id: 7, first_name: 'Ada', last_name: 'Lovelace', username: 'ada' };
const http = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });

/** The parts of Git, the deploy service and the ticket's comments that a run talks to. */
interface Service {
  pulls: Record<string, unknown>[];
  pull: Record<string, unknown>;
  mergeReply: Record<string, unknown>;
  baseCommits: Record<string, unknown>[];
  deploy: Record<string, unknown>;
  job: Record<string, unknown>;
  buildStart: () => unknown;
  /** The build's answers in turn; a function answers by throwing. */
  builds: (Record<string, unknown> | (() => never))[];
  live: Record<string, unknown>;
  comments: string[];
  /** Comments of the list written by someone other than the person. */
  othersComments: Set<string>;
  failComments: boolean;
}

let shell: FakeShell;
let service: Service;
/** What the native store of runs keeps, by organisation; it outlives a restart of the page. */
let kept: Map<string, unknown>;
/** Comments the service answers per page when asked for pages, as the application asks for 100. */
const commentPage = 100;

const build = (status: string, steps: string[]) => ({
  id: 9,
  status,
  steps: steps.map((s, i) => ({ name: `step${i + 1}`, status: s })),
  log_tail: status === 'success' ? `web-deployed-and-verified ${mergeSha}\n[palisand] exit code: 0` : '',
  commit: mergeSha,
});

function serve() {
  shell.answer('git_get', ({ path }) => {
    if (path.endsWith('/pulls')) return { pulls: service.pulls };
    if (path.endsWith('/pulls/5')) return service.pull;
    if (path.endsWith('/commits')) return { commits: service.baseCommits };
    throw http(404);
  });
  shell.answer('git_post', ({ path }) => {
    if (path.endsWith('/pulls')) return { number: 5 };
    if (path.endsWith('/pulls/5/merge')) {
      service.pull = { ...service.pull, status: 'merged' };
      return service.mergeReply;
    }
    throw http(404);
  });
  shell.answer('deploy_get', ({ path }) => {
    if (path === '/deploy/api/repos/acme/web/') return service.deploy;
    if (path === '/deploy/api/repos/acme/web/live/') return service.live;
    if (path === '/deploy/api/jobs/web/') return service.job;
    if (path === '/deploy/api/builds/9/') {
      const next = service.builds.shift() ?? build('success', ['success']);
      return typeof next === 'function' ? next() : next;
    }
    throw http(404);
  });
  shell.answer('deploy_post', () => service.buildStart());
  shell.answer('api_write', ({ body }) => {
    service.comments.push(body.body);
    return { id: service.comments.length };
  });
  shell.answer('api_get', ({ query }) => {
    if (service.failComments) throw { kind: 'network', status: 0, message: 'offline' };
    const comments = service.comments.map((body, k) => ({
      id: k + 1,
      body,
      created_at: `2026-03-04T10:${String(k % 60).padStart(2, '0')}:00Z`,
      author: service.othersComments.has(body) ? 8 : me.id,
    }));
    const page = Number(new Map<string, string>(query ?? []).get('page') ?? 0);
    if (!page) return comments;
    return { count: comments.length, results: comments.slice((page - 1) * commentPage, page * commentPage) };
  });
  shell.answer('finish_runs_get', ({ org }) => kept.get(org) ?? []);
  shell.answer('finish_runs_set', ({ org, runs }) => {
    kept.set(org, structuredClone(runs));
    return null;
  });
}

beforeEach(async () => {
  vi.useFakeTimers();
  kept = new Map();
  shell = installFakeShell();
  service = {
    pulls: [],
    pull: { number: 5, status: 'open', head: target.branch, base: 'main', head_sha: head, mergeable: true, compare: { ahead: 2 } },
    mergeReply: { merged: true, merge_commit: mergeSha },
    baseCommits: [],
    deploy: { kind: 'palisand', job: 'web', live_url: 'https://web.example' },
    job: { enabled: true, last_polled_at: null, last_build: null },
    buildStart: () => ({ build: { id: 9 } }),
    builds: [build('running', ['running', 'pending']), build('running', ['success', 'running'])],
    live: { url: 'https://web.example', status_code: 200, ok: true, commit: mergeSha },
    comments: [],
    othersComments: new Set(),
    failComments: false,
  };
  serve();
  switchFinishOrg('acme');
  await resumeStoredRuns();
});

afterEach(() => {
  switchFinishOrg('');
  vi.useRealTimers();
});

const settle = () => vi.advanceTimersByTimeAsync(0);
const run = () => runOf(ticket.id) as Run;
const steps = () => Object.fromEntries(Object.entries(run().state.steps).map(([name, s]) => [name, s.state]));
const reads = (path: string) => shell.calls.filter((c) => c.args.path === path).length;
const merges = () => shell.calls.filter((c) => c.args.path?.endsWith('/merge')).length;

async function goAhead() {
  await giveGoAhead(run(), me);
  await settle();
}

/** Restarts the page as far as the runs go: the memory is gone, the native store stays. */
async function restart() {
  switchFinishOrg('');
  switchFinishOrg('acme');
  await resumeStoredRuns();
  await settle();
}

async function startToGoAhead() {
  startFinishRun(ticket, target);
  await settle();
  expect(run().state.steps.merge).toEqual({ state: 'waiting', note: 'Git can merge #5 into main with a merge commit.' });
}

describe('the finish runner', () => {
  it('opens the pull request, waits for the go-ahead, then merges, deploys, confirms and reports', async () => {
    await startToGoAhead();
    expect(shell.calls.find((c) => c.cmd === 'git_post')?.args.body).toEqual({
      title: 'ABC-12: Fix login',
      base: 'main',
      head: 'ABC-12-login',
      description: 'ABC-12: Fix  login\n\nOpened by Finish the work in Brindlewick.',
    });
    expect(service.comments).toEqual([]);

    await goAhead();
    expect(service.comments).toHaveLength(1);
    expect(service.comments[0]).toMatch(/^Go-ahead to merge and deploy, given by Ada Lovelace at .* UTC/);
    expect(service.comments[0]).toContain(`at commit ${head}.`);
    expect(run().state.mergeCommit).toBe(mergeSha);
    expect(shell.calls.find((c) => c.cmd === 'deploy_post')?.args.body).toEqual({ ticket: 42, commit: mergeSha });
    expect(run().state.steps.deploy.note).toBe('Build 9: step1 (0 of 2 steps done)');
    expect(run().state.jobFlag).toMatch(/^Job web has never polled/);
    expect(run().timer).not.toBeNull();

    // The build is read again every 25 s, never sooner.
    await vi.advanceTimersByTimeAsync(finishPollMs - 1);
    expect(reads('/deploy/api/builds/9/')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads('/deploy/api/builds/9/')).toBe(2);
    expect(run().state.steps.deploy.note).toBe('Build 9: step2 (1 of 2 steps done)');
    await vi.advanceTimersByTimeAsync(finishPollMs);
    expect(reads('/deploy/api/builds/9/')).toBe(3);

    expect(steps()).toEqual({ pr: 'done', merge: 'done', deploy: 'done', confirm: 'done', comment: 'done' });
    expect(run().state.steps.confirm.note).toBe('All 4 confirmed');
    expect(service.comments).toHaveLength(2);
    expect(service.comments[1].split('\n')[0]).toBe('Finish the work: deployed and verified.');
    expect(service.comments.filter((c) => c.startsWith('Go-ahead'))).toHaveLength(1);

    dismissFinishRun(ticket.id);
    expect(runOf(ticket.id)).toBeNull();
  });

  it('reuses the open pull request of the branch', async () => {
    service.pulls = [{ number: 5, status: 'open', head: target.branch, base: 'main' }];
    await startToGoAhead();
    expect(run().state.steps.pr.note).toBe('#5 is open already; using it (ABC-12-login into main)');
    expect(shell.calls.some((c) => c.cmd === 'git_post')).toBe(false);
  });

  it('gives the go-ahead once however often it is pressed', async () => {
    await startToGoAhead();
    const first = giveGoAhead(run(), me);
    const second = giveGoAhead(run(), me);
    await Promise.all([first, second]);
    await settle();
    expect(service.comments.filter((c) => c.startsWith('Go-ahead'))).toHaveLength(1);
  });

  it('merges nothing when the go-ahead cannot be recorded', async () => {
    await startToGoAhead();
    shell.answer('api_write', () => Promise.reject(http(403)));
    await goAhead();
    expect(run().error).toBe(
      "The go-ahead could not be recorded on the ticket, so nothing was merged. This needs Brindlewick's manage permission (and not a read-only key).",
    );
    expect(run().state.steps.merge.state).toBe('waiting');
    expect(merges()).toBe(0);
  });

  it('does not merge a branch that moved after the go-ahead', async () => {
    await startToGoAhead();
    shell.answer('api_write', ({ body }) => {
      service.comments.push(body.body);
      service.pull = { ...service.pull, head_sha: '2222222bbbbbbb' };
      return {};
    });
    await goAhead();
    expect(run().state.steps.merge).toEqual({
      state: 'failed',
      note: 'The branch moved since the go-ahead (1111111, now 2222222). Start Finish the work again to approve the new commit.',
    });
    expect(merges()).toBe(0);
    expect(service.comments).toHaveLength(1);
  });

  it('follows a pull request merged meanwhile once Check again finds it', async () => {
    service.pull = { ...service.pull, mergeable: false, compare: { ahead: 2, conflicts: ['a.ts'] } };
    startFinishRun(ticket, target);
    await settle();
    expect(run().state.steps.merge.state).toBe('blocked');
    service.pull = { ...service.pull, status: 'merged', merged_at: '2026-05-01T10:00:00Z' };
    service.baseCommits = [{ hash: 'FEDCBA9', subject: 'Merge pull request #5 from ABC-12-login' }];
    await checkMergeAgain(run());
    await settle();
    expect(run().state.steps.merge.note).toBe('Pull request #5 was merged already (as fedcba9); following its deploy.');
    expect(run().state.mergeCommit).toBe('fedcba9');
    expect(merges()).toBe(0);
  });

  it('follows the running build when the job refuses a second one', async () => {
    service.buildStart = () => Promise.reject(http(409));
    service.job = { ...service.job, last_build: null };
    let jobReads = 0;
    shell.answer('deploy_get', ({ path }) => {
      if (path === '/deploy/api/jobs/web/') return ++jobReads === 1 ? service.job : { last_build: { id: 9, status: 'running' } };
      if (path === '/deploy/api/repos/acme/web/') return service.deploy;
      return build('running', ['running']);
    });
    await startToGoAhead();
    await goAhead();
    expect(run().state.build?.id).toBe(9);
    expect(run().state.steps.deploy.state).toBe('active');
  });

  it.each([
    [
      'a commit that is recognisably the merge',
      [{ hash: 'CAFEBABE1', subject: 'Merge pull request #5' }],
      'cafebabe1',
      'done',
      'All 4 confirmed',
    ],
    [
      'only an unrelated newest commit of the base',
      [{ hash: mergeSha, subject: 'Bump version' }],
      null,
      'failed',
      'Could not tell which commit landed: Git did not name the merge commit.',
    ],
  ])('takes, when the merge reply names no commit, %s', async (_name, commits, expected, confirmState, note) => {
    service.mergeReply = { merged: true };
    service.baseCommits = commits;
    const landed = expected ?? mergeSha;
    service.builds = [];
    shell.answer('deploy_get', ({ path }) => {
      if (path === '/deploy/api/repos/acme/web/') return service.deploy;
      if (path === '/deploy/api/jobs/web/') return service.job;
      if (path === '/deploy/api/repos/acme/web/live/') return { ...service.live, commit: landed };
      return { ...build('success', ['success']), commit: landed, log_tail: `deploy complete\n[palisand] exit code: 0` };
    });
    await startToGoAhead();
    await goAhead();
    expect(run().state.mergeCommit).toBe(expected);
    expect(run().state.steps.confirm).toEqual({ state: confirmState, note });
    expect(run().state.steps.comment.state).toBe('done');
  });

  it('matches a merge whose reply names no commit by the time Git says it was merged', async () => {
    service.mergeReply = { merged: true };
    service.baseCommits = [{ hash: 'CAFEBABE1', subject: 'Merge into main', date: '2026-05-01T10:00:40Z' }];
    shell.answer('git_post', ({ path }) => {
      if (path.endsWith('/pulls')) return { number: 5 };
      service.pull = { ...service.pull, status: 'merged', merged_at: '2026-05-01T10:00:00Z' };
      return service.mergeReply;
    });
    await startToGoAhead();
    await goAhead();
    expect(run().state.mergeCommit).toBe('cafebabe1');
  });

  it('says when a timed read fails, and reads again 25 s later', async () => {
    service.builds = [
      build('running', ['running', 'pending']),
      () => {
        throw http(502);
      },
      build('running', ['success', 'running']),
    ];
    await startToGoAhead();
    await goAhead();
    await vi.advanceTimersByTimeAsync(finishPollMs);
    expect(reads('/deploy/api/builds/9/')).toBe(2);
    expect(run().error).toBe('The last read failed; trying again in 25 s. Deploys are not reachable right now.');
    expect(run().state.steps.deploy).toEqual({ state: 'active', note: 'Build 9: step1 (0 of 2 steps done)' });

    await vi.advanceTimersByTimeAsync(finishPollMs - 1);
    expect(reads('/deploy/api/builds/9/')).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads('/deploy/api/builds/9/')).toBe(3);
    expect(run().error).toBe('');
    expect(run().state.steps.deploy.note).toBe('Build 9: step2 (1 of 2 steps done)');
  });

  it('stops with a note when an answer no longer fits the step it was asked for', async () => {
    let answerPull!: (pull: unknown) => void;
    shell.answer('git_get', ({ path }) => (path.endsWith('/pulls') ? { pulls: [] } : new Promise((resolve) => (answerPull = resolve))));
    startFinishRun(ticket, target);
    await settle();
    // The merge step settles some other way while Git is being asked about it.
    const { state } = run();
    patchRun(ticket.id, { state: { ...state, steps: { ...state.steps, merge: { state: 'done', note: 'Merged elsewhere' } } } });
    answerPull(service.pull);
    await settle();
    expect(run().error).toBe('Finish the work stopped: an answer did not fit the step it was waiting for.');
    expect(run().busy).toBe(false);
    expect(run().state.steps.merge).toEqual({ state: 'done', note: 'Merged elsewhere' });
  });

  it('follows a pull request merged elsewhere after the go-ahead, without merging it', async () => {
    await startToGoAhead();
    shell.answer('api_write', ({ body }) => {
      service.comments.push(body.body);
      service.pull = { ...service.pull, status: 'merged' };
      service.baseCommits = [{ hash: 'FEDCBA9', subject: 'Merge pull request #5 from ABC-12-login' }];
      return {};
    });
    await goAhead();
    expect(run().state.steps.merge).toEqual({
      state: 'done',
      note: 'Pull request #5 was merged already (as fedcba9); following its deploy.',
    });
    expect(run().state.mergeCommit).toBe('fedcba9');
    expect(merges()).toBe(0);
    expect(shell.calls.find((c) => c.cmd === 'deploy_post')?.args.body).toEqual({ ticket: 42, commit: 'fedcba9' });
  });

  it('reports the live check as not made when the repository has no live URL', async () => {
    service.deploy = { kind: 'palisand', job: 'web' };
    await startToGoAhead();
    await goAhead();
    await vi.advanceTimersByTimeAsync(finishPollMs * 2);
    expect(reads('/deploy/api/repos/acme/web/live/')).toBe(0);
    expect(run().state.confirm?.live).toEqual({
      ok: false,
      text: "The live check could not be made: no live URL is set on acme/web's repository",
    });
    expect(run().state.steps.confirm).toEqual({ state: 'failed', note: '3 of 4 confirmed' });
    expect(run().state.steps.comment.state).toBe('done');
    expect(service.comments[1]).toContain(
      "- Live (NOT OK): The live check could not be made: no live URL is set on acme/web's repository.",
    );
  });

  it('merges and reports for a repository that deploys nothing', async () => {
    service.deploy = { kind: 'none' };
    await startToGoAhead();
    await goAhead();
    expect(steps()).toEqual({ pr: 'done', merge: 'done', deploy: 'skipped', confirm: 'skipped', comment: 'done' });
    expect(shell.calls.some((c) => c.cmd === 'deploy_post')).toBe(false);
    expect(reads('/deploy/api/repos/acme/web/live/')).toBe(0);
    expect(service.comments[1].split('\n')[0]).toBe('Finish the work: merged. acme/web deploys nothing, so nothing was deployed.');
    expect(run().timer).toBeNull();
  });
});

describe('restarting', () => {
  it('resumes a stored run and goes on reading its build', async () => {
    await startToGoAhead();
    await goAhead();
    const before = reads('/deploy/api/builds/9/');
    await restart();
    expect(run().v).toBeGreaterThanOrEqual(1_000_000);
    expect(run().state.build?.id).toBe(9);
    await vi.advanceTimersByTimeAsync(finishPollMs);
    expect(reads('/deploy/api/builds/9/')).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(finishPollMs);
    expect(run().state.steps.comment.state).toBe('done');
    expect(service.comments.filter((c) => c.startsWith('Go-ahead'))).toHaveLength(1);
  });

  it('takes over a run that an earlier version kept in local storage, once', async () => {
    await startToGoAhead();
    await goAhead();
    const runs = kept.get('acme');
    switchFinishOrg('');
    kept.delete('acme');
    localStorage.setItem('brindle.finish.runs.acme', JSON.stringify(runs));
    switchFinishOrg('acme');
    await resumeStoredRuns();
    expect(run().state.build?.id).toBe(9);
    expect(kept.get('acme')).toHaveLength(1);
    expect(localStorage.getItem('brindle.finish.runs.acme')).toBeNull();
  });

  it.each([
    ['landed: merges without asking again', true, 'done', 1],
    ['lost: asks Git again and waits for a new go-ahead', false, 'waiting', 0],
  ])('after a go-ahead comment that %s', async (_name, landed, mergeState, merged) => {
    await startToGoAhead();
    // The app stops while the go-ahead comment is on its way.
    shell.answer('api_write', ({ body }) => {
      if (landed) service.comments.push(body.body);
      return new Promise(() => {});
    });
    void giveGoAhead(run(), me);
    await settle();
    expect(run().posting?.kind).toBe('go_ahead');
    serve();
    await restart();
    expect(run().posting).toBeNull();
    expect(run().state.steps.merge.state).toBe(mergeState);
    expect(merges()).toBe(merged);
    expect(service.comments.filter((c) => c.startsWith('Go-ahead'))).toHaveLength(merged);
  });

  it('does not post the result again when it landed before the app stopped', async () => {
    await startToGoAhead();
    await goAhead();
    shell.answer('api_write', ({ body }) => {
      service.comments.push(body.body);
      return new Promise(() => {});
    });
    await vi.advanceTimersByTimeAsync(finishPollMs * 2);
    expect(run().posting?.kind).toBe('result');
    serve();
    await restart();
    expect(run().state.steps.comment.state).toBe('done');
    expect(service.comments.filter((c) => c.startsWith('Finish the work:'))).toHaveLength(1);
  });

  it('tries the comments again after 25 s when they cannot be read', async () => {
    await startToGoAhead();
    shell.answer('api_write', () => new Promise(() => {}));
    void giveGoAhead(run(), me);
    await settle();
    serve();
    service.failComments = true;
    await restart();
    expect(run().error).toBe(
      "Finish the work could not read the ticket's comments to see what was posted before the app stopped. Trying again.",
    );
    service.failComments = false;
    await vi.advanceTimersByTimeAsync(finishPollMs);
    expect(run().error).toBe('');
    expect(run().state.steps.merge.state).toBe('waiting');
  });

  it('keeps runs per organisation and stops them when it changes', async () => {
    await startToGoAhead();
    await goAhead();
    expect(kept.get('acme')).toEqual([expect.objectContaining({ task: 42 })]);
    switchFinishOrg('other');
    await resumeStoredRuns();
    expect(runOf(ticket.id)).toBeNull();
    const before = shell.calls.filter((c) => c.cmd !== 'finish_runs_set').length;
    await vi.advanceTimersByTimeAsync(finishPollMs * 3);
    expect(shell.calls.filter((c) => c.cmd !== 'finish_runs_set').length).toBe(before);
    expect(kept.get('other')).toEqual([]);
  });

  it('has the go-ahead being posted in the native store before the comment is sent', async () => {
    await startToGoAhead();
    await goAhead();
    const firstComment = shell.calls.findIndex((c) => c.cmd === 'api_write');
    const lastSave = shell.calls.slice(0, firstComment).filter((c) => c.cmd === 'finish_runs_set').at(-1);
    expect(lastSave?.args.runs[0].posting).toMatchObject({ kind: 'go_ahead' });
  });

  it.each([
    ['of this pull request and head, found on a later page', head, true, 0],
    ['of an earlier head', '0000000fffffff', true, 1],
    ['copied by someone else', head, false, 1],
  ])('takes the person’s go-ahead already on the ticket %s, else posts one', async (_name, approvedHead, theirs, posted) => {
    await startToGoAhead();
    service.comments.push(...Array.from({ length: commentPage + 20 }, (_, k) => `Comment ${k}`));
    const earlier = [
      'Go-ahead to merge and deploy, given by Ada at 2026-03-04 09:00 UTC with Finish the work in Brindlewick (D-0010).',
      `pull request #5: ABC-12-login into main in acme/web, at commit ${approvedHead}.`,
    ].join('\n');
    service.comments.push(earlier);
    if (!theirs) service.othersComments.add(earlier);
    const before = service.comments.length;
    await goAhead();
    expect(service.comments.length - before).toBe(posted);
    expect(run().state.steps.merge.state).toBe('done');
    expect(run().state.goAhead?.who).toBe(posted ? 'Ada Lovelace' : 'Ada');
  });

  it('posts no second go-ahead when the answer to the first was lost', async () => {
    await startToGoAhead();
    shell.answer('api_write', ({ body }) => {
      service.comments.push(body.body);
      throw { kind: 'network', status: 0, message: 'The connection was cut.' };
    });
    await goAhead();
    expect(run().state.steps.merge.state).toBe('waiting');
    await goAhead();
    expect(service.comments.filter((c) => c.startsWith('Go-ahead'))).toHaveLength(1);
    expect(run().state.steps.merge.state).toBe('done');
  });

  it('follows the build of this merge that was started before the app stopped, starting none', async () => {
    await startToGoAhead();
    // The app stops while the build's start is on its way; the service started it.
    let starts = 0;
    service.buildStart = () => {
      starts++;
      service.job = { ...service.job, last_build: { id: 9, status: 'running', commit_sha: mergeSha } };
      return new Promise(() => {});
    };
    await goAhead();
    expect(starts).toBe(1);
    serve();
    await restart();
    expect(run().state.build?.id).toBe(9);
    expect(starts).toBe(1);
  });
});
