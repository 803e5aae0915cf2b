import { describe, expect, it } from 'vitest';
import { newFinishRun } from './reducer';
import {
  commentTime,
  confirmChecks,
  deployedCommitOf,
  findMergeCommit,
  finishErrorText,
  finishResultText,
  finishTarget,
  goAheadOnTicket,
  goAheadText,
  isBuildFinished,
  isSelfDeployJob,
  liveCheck,
  logVerdict,
  mergeBlockReason,
  mergeCommitOf,
  openPullFor,
  pullTitle,
  reusableBuildId,
  sameCommit,
} from './rules';
import type { Build, Commit, Pull, RunState } from './types';

const target = { repo: 'acme/web', branch: 'ABC-12-login', base: 'main' };
const merge = 'abcdef1234567890abcdef1234567890abcdef12';

function stateWith(changes: Partial<RunState>): RunState {
  return { ...newFinishRun(target), mergeCommit: merge, ...changes };
}

describe('finishTarget', () => {
  const links = [
    { repo: 'acme/api', default_branch: 'main' },
    { repo: 'Acme/Web', default_branch: 'trunk', is_primary: true },
  ];
  const ref = (ref: string, at: string, extra = {}) => ({ kind: 'branch', ref, at, ...extra });

  it.each([
    [
      'a branch of the primary repository before a newer one of another',
      [
        { repo: 'acme/api', refs: [ref('newer', '2026-05-02T00:00:00Z')] },
        { repo: 'acme/web', refs: [ref('older', '2026-05-01T00:00:00Z')] },
      ],
      { repo: 'Acme/Web', branch: 'older', base: 'trunk' },
    ],
    [
      'the newest branch, skipping deleted, empty, default and commit references',
      [
        {
          repo: 'acme/web',
          refs: [
            ref('gone', '2026-05-09T00:00:00Z', { state: 'deleted' }),
            ref('trunk', '2026-05-09T00:00:00Z'),
            ref('', '2026-05-09T00:00:00Z'),
            { kind: 'commit', ref: 'abcdef1', at: '2026-05-09T00:00:00Z' },
            ref('first', '2026-05-01T00:00:00Z'),
            ref('second', '2026-05-03T00:00:00Z'),
          ],
        },
      ],
      { repo: 'Acme/Web', branch: 'second', base: 'trunk' },
    ],
    ['none from a repository not linked', [{ repo: 'other/x', refs: [ref('b', '2026-05-01T00:00:00Z')] }], null],
  ])('%s', (_name, repos, expected) => expect(finishTarget({ repos }, links)).toEqual(expected));

  it('takes "master" for a link without a default branch', () => {
    const code = { repos: [{ repo: 'acme/web', refs: [ref('b', '2026-05-01T00:00:00Z')] }] };
    expect(finishTarget(code, [{ repo: 'acme/web' }])).toEqual({ repo: 'acme/web', branch: 'b', base: 'master' });
  });
});

describe('pullTitle', () => {
  it('makes every run of white space one space', () => {
    expect(pullTitle('ABC-1', 'Fix\n the  login\t page')).toBe('ABC-1: Fix the login page');
  });

  it('cuts a long title to 254 characters and an ellipsis', () => {
    const title = pullTitle('ABC-1', 'x'.repeat(300));
    expect(Array.from(title)).toHaveLength(255);
    expect(title.endsWith('x…')).toBe(true);
  });
});

describe('openPullFor', () => {
  const pull = (number: number, head: string, base: string): Pull => ({ number, head, base, status: 'open' });
  it.each([
    ['the one into the base', [pull(1, 'ABC-12-login', 'dev'), pull(2, 'ABC-12-login', 'main')], 2],
    ['else the first of the branch', [pull(1, 'other', 'main'), pull(3, 'ABC-12-login', 'dev')], 3],
    ['else none', [pull(1, 'other', 'main')], undefined],
  ])('%s', (_name, pulls, number) => expect(openPullFor(pulls, target)?.number).toBe(number));
});

describe('mergeBlockReason', () => {
  const open = { number: 4, status: 'open', head: 'feat', base: 'main' };
  const paths = ['a', 'b', 'c', 'd', 'e', 'f', 'g'];
  it.each<[string, Partial<Pull>, string | null]>([
    ['merged', { status: 'merged' }, 'It is merged already.'],
    ['closed', { status: 'closed' }, 'It is closed; only an open pull request is merged.'],
    ['no status', { status: '' }, 'It is not open; only an open pull request is merged.'],
    ['compare error', { compare: { error: 'boom' } }, 'Git could not compare the branches: boom'],
    ['nothing ahead, though mergeable', { mergeable: true, compare: { ahead: 0 } }, "feat has nothing that main doesn't have."],
    [
      'seven conflicts',
      { compare: { ahead: 2, mergeable: false, conflicts: paths } },
      'Git reports conflicts with main: a, b, c, d, e…. Resolve them on the branch first.',
    ],
    ['conflicts without paths', { mergeable: false }, 'Git reports conflicts with main. Resolve them on the branch first.'],
    [
      'the pull request overrules the comparison',
      { mergeable: true, compare: { ahead: 1, mergeable: false } },
      null,
    ],
    ['not known yet', { compare: { ahead: 1 } }, 'Git has not said whether it can be merged yet. Check again in a moment.'],
    ['mergeable', { compare: { ahead: 1, mergeable: true } }, null],
  ])('%s', (_name, fields, expected) => expect(mergeBlockReason({ ...open, ...fields })).toBe(expected));
});

describe('findMergeCommit', () => {
  const pull: Pull = { number: 12, head: 'feat/login', status: 'merged', merged_at: '2026-05-01T10:00:00Z' };
  const commit = (hash: string, subject: string, date = '2026-05-01T09:00:00Z', body = ''): Commit => ({
    hash,
    subject,
    body,
    date,
  });
  it.each<[string, Commit[], string | null]>([
    ['names the pull request', [commit('AAAAAAA', 'Fix #123'), commit('BBBBBBB', 'x', undefined, 'closes #12')], 'bbbbbbb'],
    ['merges the head branch as a whole word', [commit('ccccccc', 'Merge feat/login-2'), commit('ddddddd', "Merge branch 'feat/login'")], 'ddddddd'],
    [
      'a merge within 2 minutes that names no other number',
      [commit('eeeeeee', 'Merge #9', '2026-05-01T10:01:00Z'), commit('fffffff', 'merge main', '2026-05-01T10:01:30Z')],
      'fffffff',
    ],
    ['nothing else', [commit('1111111', 'Merge main', '2026-05-01T10:03:00Z'), commit('2222222', 'Fix login')], null],
  ])('%s', (_name, commits, expected) => expect(findMergeCommit(pull, commits)).toBe(expected));

  it.each<[string, unknown]>([
    ['a pattern', '.*'],
    ['a broken pattern', '(['],
    ['a number as text', '12'],
    ['a fraction', 12.5],
  ])('takes no commit by a pull request number that is %s', (_name, number) => {
    const odd = { ...pull, number: number as number, merged_at: null };
    expect(findMergeCommit(odd, [commit('aaaaaaa', 'Fix #12 and #125'), commit('bbbbbbb', 'Merge main')])).toBeNull();
  });
});

describe('mergeCommitOf', () => {
  it.each([
    [{ merge_commit: 'ABCDEF1' }, 'abcdef1'],
    [{ merge_commit: 'nope', merge_sha: { sha: 'abcdef2' } }, 'abcdef2'],
    [{ sha: 'abc', commit: 'abcdef3' }, 'abcdef3'],
    [{ merged: true }, null],
    [null, null],
  ])('%j', (reply, expected) => expect(mergeCommitOf(reply)).toBe(expected));
});

describe('sameCommit', () => {
  it.each([
    ['ABCDEF1', 'abcdef1234', true],
    [' abcdef1 ', 'ABCDEF1', true],
    ['abcdef', 'abcdef', false],
    ['abcdef1', 'abcdef2', false],
    ['abcdef1', null, false],
  ])('%s and %s: %s', (a, b, expected) => expect(sameCommit(a, b)).toBe(expected));
});

describe('build rules', () => {
  it.each<[Partial<Build>, boolean]>([
    [{ steps: [{ name: 'a', status: 'success' }, { name: 'b', status: 'failed' }] }, true],
    [{ status: 'success', steps: [{ name: 'a', status: 'queued' }] }, false],
    [{ status: 'cancelled', steps: [] }, true],
    [{ status: 'running' }, false],
  ])('isBuildFinished %j', (build, expected) => expect(isBuildFinished({ id: 1, ...build })).toBe(expected));

  it.each([
    [{ id: 7, status: 'running', commit_sha: '0000000' }, 7],
    [{ id: 7, status: 'success', commit_sha: 'ABCDEF1' }, 7],
    [{ id: 7, status: 'success', commit: 'abcdef1' }, 7],
    [{ id: 7, status: 'success', commit_sha: '0000000' }, null],
    [{ id: '7', status: 'running' }, null],
  ])('reusableBuildId %j', (last, expected) => expect(reusableBuildId({ last_build: last }, 'abcdef1')).toBe(expected));

  it.each([
    ['palisand', true],
    ['JX-Palisand', true],
    ['palisand-web', true],
    ['palisandx', false],
    ['my-palisand', false],
  ])('isSelfDeployJob %s', (job, expected) => expect(isSelfDeployJob(job)).toBe(expected));
});

describe('logVerdict', () => {
  it.each([
    ['[palisand] exit code: 0\napi-deployed-and-verified abcdef1', true, '“api-deployed-and-verified abcdef1”, then exit code 0'],
    ['  Deploy complete!  \n[palisand] exit code:0', true, '“Deploy complete!”, then exit code 0'],
    ['healthcheck of /api: 200\n[palisand] exit code: 0', true, '“healthcheck of /api: 200”, then exit code 0'],
    ['[palisand] exit code: 0', false, 'Exit code 0, but no verify line'],
    ['deploy complete\n[palisand] exit code: 0\n[palisand] exit code: -2', false, 'The build exited with -2'],
    ['deploy complete', false, 'The log tail has no exit code'],
  ])('%j', (log, ok, text) => expect(logVerdict(log)).toEqual({ ok, text }));
});

describe('deployedCommitOf', () => {
  it.each<[Partial<Build>, ReturnType<typeof deployedCommitOf>]>([
    [{ log_tail: 'web-deployed-and-verified 1111111\nWEB-deployed-and-verified ABCDEF1', commit: '2222222' }, { sha: 'abcdef1', from: 'log' }],
    [{ log_tail: 'nothing', commit: 'ABCDEF2' }, { sha: 'abcdef2', from: 'build' }],
    [{ commit: 'main' }, null],
  ])('%j', (build, expected) => expect(deployedCommitOf({ id: 1, ...build })).toEqual(expected));
});

describe('liveCheck', () => {
  const url = 'https://web.example';
  it.each([
    [null, 'timed out', false, 'The live check could not be made: timed out'],
    [{ url, status_code: 503 }, undefined, false, 'https://web.example answered 503'],
    [{ url, status_code: 200, ok: false }, undefined, false, 'https://web.example answered 200'],
    [{ url, status_code: 200, commit: '1234567' }, undefined, false, 'https://web.example answered 200 but serves 1234567, not abcdef1'],
    [{ url, status_code: 200, commit: 'ABCDEF1' }, undefined, true, 'https://web.example answered 200, serving ABCDEF1'],
    [{ url, status_code: 200 }, undefined, true, "https://web.example answered 200; it doesn't say which commit it serves"],
    [{ url, status_code: null }, undefined, false, 'https://web.example did not answer (000)'],
  ])('%j', (live, reason, ok, text) => expect(liveCheck(live, merge, reason)).toEqual({ ok, text }));

  it('does not pass a served commit when the merge commit is unknown', () => {
    expect(liveCheck({ url, status_code: 200, commit: 'abcdef1' }, null).ok).toBe(false);
  });
});

describe('confirmChecks', () => {
  const live = { url: 'https://web.example', status_code: 200 };

  it('passes the poller that deployed the merge commit and a live site that names no commit', () => {
    const checks = confirmChecks(stateWith({ deploy: { kind: 'gitop_poller' }, poller: { deployed_head: 'ABCDEF1' }, live }));
    expect(checks.all).toBe(true);
    expect(checks.steps).toEqual({ ok: null, text: 'The GitOp poller has no build steps' });
    expect(checks.log).toEqual({ ok: null, text: 'The GitOp poller has no build log' });
  });

  it('reads a build: the commit from its log, its steps and its log tail', () => {
    const build = {
      id: 3,
      steps: [
        { name: 'build', status: 'success' },
        { name: 'deploy', status: 'failed' },
      ],
      log_tail: `web-deployed-and-verified 1234567\n[palisand] exit code: 1`,
    };
    const checks = confirmChecks(stateWith({ deploy: { kind: 'palisand' }, build, live }));
    expect(checks).toEqual({
      commit: { ok: false, text: '1234567 was deployed, not abcdef1 (from the deployed-and-verified line)' },
      steps: { ok: false, text: 'deploy failed' },
      log: { ok: false, text: 'The build exited with 1' },
      live: { ok: true, text: "https://web.example answered 200; it doesn't say which commit it serves" },
      all: false,
    });
  });

  it('never passes without a merge commit', () => {
    const build = { id: 3, steps: [{ name: 'deploy', status: 'success' }], commit: 'abcdef1', log_tail: 'deploy complete\n[palisand] exit code: 0' };
    const checks = confirmChecks(stateWith({ mergeCommit: null, deploy: { kind: 'palisand' }, build, live }));
    expect(checks.commit).toEqual({ ok: false, text: 'Could not tell which commit landed: Git did not name the merge commit.' });
    expect(checks.all).toBe(false);
  });
});

describe('the comments', () => {
  const pr = { number: 5 };
  /** A go-ahead comment as the service lists it. */
  const personId = 7;
  const given = (who: string, head: string, number = '#5', at = '2026-05-01T09:04:00Z', author: unknown = personId) => ({
    body: `Go-ahead to merge and deploy, given by ${who} at 2026-05-01 09:03 UTC with Finish the work in Brindlewick (D-0010).\npull request ${number}: ABC-12-login into main in acme/web, at ${head}.`,
    created_at: at,
    author,
  });
  const goAhead = { who: 'Ada Lovelace', at: '2026-05-01T09:03:45.123Z', commit: '1234567' };

  it('writes the go-ahead with the pull request and the head commit', () => {
    expect(goAheadText(stateWith({ pr, headSha: '1234567abc' }), 'Ada', '2026-05-01T09:03:45Z')).toBe(
      'Go-ahead to merge and deploy, given by Ada at 2026-05-01 09:03 UTC with Finish the work in Brindlewick (D-0010).\n' +
        'pull request #5: ABC-12-login into main in acme/web, at commit 1234567abc.',
    );
    expect(goAheadText(stateWith({}), 'Ada', 'soon')).toBe(
      'Go-ahead to merge and deploy, given by Ada at soon with Finish the work in Brindlewick (D-0010).\n' +
        'the pull request: ABC-12-login into main in acme/web, at the branch head (Git did not name its commit).',
    );
  });

  it.each([
    ['the latest go-ahead for the pull request and head', [given('Ada', 'commit 1234567abc'), given('Grace Hopper', 'commit 1234567abc', '#5', '2026-05-02T08:00:00Z')], { who: 'Grace Hopper', at: '2026-05-02T08:00:00Z' }],
    ['none for another head', [given('Ada', 'commit 7654321abc')], null],
    ['none for another pull request', [given('Ada', 'commit 1234567abc', '#6')], null],
    ['none from a comment that says more', [{ body: `${given('Ada', 'commit 1234567abc').body}\nAnd more.` }], null],
    ['none from other comments', [{ body: 'Looks good' }, { body: null }], null],
    ['the person’s own, past a later copy by someone else', [given('Ada', 'commit 1234567abc'), given('Ada', 'commit 1234567abc', '#5', '2026-05-02T08:00:00Z', 8)], { who: 'Ada', at: '2026-05-01T09:04:00Z' }],
    ['none copied by someone else', [given('Ada', 'commit 1234567abc', '#5', undefined, 8)], null],
    ['none whose author is not named', [given('Ada', 'commit 1234567abc', '#5', undefined, null)], null],
    ['none whose author is named as text', [given('Ada', 'commit 1234567abc', '#5', undefined, '7')], null],
  ])('finds on the ticket %s', (_name, comments, found) => {
    expect(goAheadOnTicket(comments, stateWith({ pr, headSha: '1234567abc' }), personId)).toEqual(found);
  });

  it('finds no go-ahead while Git names no head, nor for a person not known', () => {
    const unnamed = goAheadText(stateWith({ pr }), 'Ada', '2026-05-01T09:03:45Z');
    expect(goAheadOnTicket([{ body: unnamed, author: personId }], stateWith({ pr }), personId)).toBeNull();
    expect(goAheadOnTicket([given('Ada', 'commit 1234567abc')], stateWith({ pr, headSha: '1234567abc' }), undefined)).toBeNull();
  });

  it('writes the result of a poller deploy with n/a checks', () => {
    const state = stateWith({ pr, goAhead, deploy: { kind: 'gitop_poller' }, poller: { deployed_head: merge } });
    const text = finishResultText({ ...state, confirm: confirmChecks({ ...state, live: { url: 'https://w', status_code: 200 } }) });
    expect(text).toBe(
      [
        'Finish the work: deployed and verified.',
        `- Pull request #5 (ABC-12-login into main) merged as ${merge}, on Ada Lovelace's go-ahead at 2026-05-01 09:03 UTC.`,
        '- Deployed by the GitOp poller (no Palisand job).',
        '- Commit (ok): The deployed HEAD is abcdef1, the merge commit.',
        '- Steps (n/a): The GitOp poller has no build steps.',
        '- Log tail (n/a): The GitOp poller has no build log.',
        "- Live (ok): https://w answered 200; it doesn't say which commit it serves.",
        "The ticket stays where it is; moving it is the owner's choice.",
      ].join('\n'),
    );
  });

  it('writes a failed Palisand deploy with its job, flag and note', () => {
    const state = stateWith({
      mergeCommit: null,
      deploy: { kind: 'palisand', job: 'web' },
      jobFlag: 'Job web has never polled.',
      steps: { ...newFinishRun(target).steps, deploy: { state: 'failed', note: 'Build 9: deploy failed' } },
    });
    expect(finishResultText(state).split('\n')).toEqual([
      'Finish the work: merged, but the deploy did not complete.',
      '- ABC-12-login into main merged as an unknown commit.',
      '- Job web, build not started.',
      '- Job web has never polled.',
      '- Deploy: Build 9: deploy failed',
      "The ticket stays where it is; moving it is the owner's choice.",
    ]);
  });

  it('writes a repository that deploys nothing', () => {
    expect(finishResultText(stateWith({ deploy: { kind: 'none' } })).split('\n')[0]).toBe(
      'Finish the work: merged. acme/web deploys nothing, so nothing was deployed.',
    );
  });

  it.each([
    ['2026-05-01T23:59:59+02:00', '2026-05-01 21:59 UTC'],
    ['not a time', 'not a time'],
  ])('writes the time %s', (time, expected) => expect(commentTime(time)).toBe(expected));
});

describe('finishErrorText', () => {
  const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });
  it.each([
    [http(404, { detail: 'No such pull.' }), 'pr', 'No such pull.'],
    [http(404), 'merge', 'Git has no such repository, branch or pull request here.'],
    [http(404), 'deploy', 'brindle.fenwharf.cloud has no deploy information for this repository (or no /deploy/api yet).'],
    [http(403), 'pr', "This needs Brindlewick's manage permission (and not a read-only key)."],
    [http(409), 'merge', 'Git does not report this pull request as mergeable.'],
    [http(409), 'deploy', 'A build is already running, or the job is disabled.'],
    [http(409), 'pr', 'Git refused: a pull request for this branch may exist already.'],
    [http(503), 'deploy', 'Deploys are not reachable right now.'],
    [http(502), 'merge', 'Git is unreachable right now. Please try again.'],
    [http(418, 'teapot'), 'pr', 'teapot'],
  ] as const)('%j for %s', (error, step, expected) => expect(finishErrorText(error, step)).toBe(expected));

  it('leaves other failures to the common text', () => {
    const error = { kind: 'refused', status: 0, message: 'no organisation is chosen' };
    expect(finishErrorText(error, 'deploy')).toBe(finishErrorText(error, 'pr'));
  });
});
