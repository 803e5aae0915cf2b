import { describe, expect, it } from 'vitest';
import { buildGiveUpMs, finishReducer, isSettled, newFinishRun, pollerGiveUpMs, type FinishEvent } from './reducer';
import type { RunState, StepName, StepState } from './types';

const target = { repo: 'acme/web', branch: 'feat', base: 'main' };
const merge = 'abcdef1234567';
const t0 = 1_000_000;

function at(changes: Partial<Record<StepName, StepState>>, extra: Partial<RunState> = {}): RunState {
  const fresh = newFinishRun(target);
  const steps = { ...fresh.steps };
  for (const [name, state] of Object.entries(changes)) steps[name as StepName] = { state, note: '' };
  return { ...fresh, steps, ...extra };
}

const deploying = (extra: Partial<RunState> = {}) =>
  at({ pr: 'done', merge: 'done', deploy: 'active' }, { mergeCommit: merge, pr: { number: 5 }, ...extra });
const notes = (state: RunState) => Object.fromEntries(Object.entries(state.steps).map(([n, s]) => [n, `${s.state}: ${s.note}`]));

describe('finishReducer', () => {
  it.each<[string, RunState, FinishEvent]>([
    ['a pull request once one is known', at({ pr: 'done', merge: 'active' }), { type: 'pr', pr: { number: 1 }, reused: true }],
    ['a go-ahead before Git said it can merge', at({ pr: 'done', merge: 'active' }), { type: 'go_ahead', who: 'a', at: 'b' }],
    ['a merge without a go-ahead', at({ pr: 'done', merge: 'active' }), { type: 'merged', commit: merge }],
    ['a build to a poller deploy', deploying({ deploy: { kind: 'gitop_poller' } }), { type: 'build', build: { id: 1 }, at: t0 }],
    ['a second reading of the deploy settings', deploying({ deploy: { kind: 'none' } }), { type: 'deploy', deploy: { kind: 'none' }, job: null, at: t0 }],
    ['a failure of a step already done', deploying(), { type: 'failed', step: 'merge', why: 'x' }],
    ['a live reply before confirm', deploying(), { type: 'live', live: null }],
  ])('ignores %s', (_name, state, event) => expect(finishReducer(state, event)).toBe(state));

  it('records the go-ahead with the head Git reported', () => {
    const waiting = finishReducer(at({ pr: 'done', merge: 'active' }), {
      type: 'pull',
      detail: { number: 5, status: 'open', base: 'main', head_sha: 'abc1234', mergeable: true, compare: { ahead: 1 } },
    });
    const next = finishReducer(waiting, { type: 'go_ahead', who: 'Ada', at: '2026-05-01T00:00:00Z' });
    expect(next.goAhead).toEqual({ who: 'Ada', at: '2026-05-01T00:00:00Z', commit: 'abc1234' });
    expect(next.steps.merge).toEqual({ state: 'active', note: 'Merging…' });
  });

  it.each([
    [{ kind: 'none' }, null, { deploy: 'skipped: acme/web deploys nothing; there is nothing to deploy.', confirm: 'skipped: Nothing was deployed, so there is nothing to confirm.', comment: 'active: Posting the result…' }],
    [{ kind: 'gitop_poller' }, null, { deploy: 'active: Waiting for the GitOp poller to deploy abcdef1…', confirm: 'todo: ' }],
    [{ kind: 'argo' }, null, { deploy: 'failed: acme/web deploys as “argo”, which this app doesn\'t know.', confirm: 'skipped: Not reached.', comment: 'skipped: Not reached.' }],
    [{ kind: 'palisand' }, null, { deploy: 'blocked: acme/web deploys through Palisand, but no job is set on its repository.', comment: 'skipped: Not reached.' }],
    [{ kind: 'palisand', job: 'Palisand-Web' }, {}, { deploy: 'blocked: Palisand-Web deploys Palisand itself. It is deployed by hand, never from here.' }],
    [{ kind: 'palisand', job: 'web' }, { enabled: false }, { deploy: 'blocked: Job web is disabled in Palisand.' }],
    [{ kind: 'palisand', job: 'web' }, { enabled: true, last_polled_at: '2026-05-01' }, { deploy: 'active: Starting job web…' }],
  ])('reads the deploy settings %j', (deploy, job, expected) => {
    const next = finishReducer(deploying(), { type: 'deploy', deploy, job, at: t0 });
    expect(notes(next)).toMatchObject(expected);
  });

  it('does not wait for the poller when the merge commit is unknown, and goes on to confirm', () => {
    const next = finishReducer(deploying({ mergeCommit: null }), { type: 'deploy', deploy: { kind: 'gitop_poller' }, job: null, at: t0 });
    expect(notes(next)).toMatchObject({
      deploy: 'failed: Could not tell which commit landed: Git did not name the merge commit.',
      confirm: 'active: Checking the live site…',
    });
  });

  it('flags a job that has never polled', () => {
    const next = finishReducer(deploying(), { type: 'deploy', deploy: { kind: 'palisand', job: 'web' }, job: { last_polled_at: null }, at: t0 });
    expect(next.jobFlag).toBe('Job web has never polled: a push alone never builds it, so Finish the work starts the build.');
    expect(next.followSince).toBe(t0);
  });

  const following = deploying({ deploy: { kind: 'palisand', job: 'web' }, followSince: t0 });
  it.each([
    [{ id: 4, status: 'running', steps: [{ name: 'build', status: 'success' }, { name: 'ship', status: 'queued' }] }, t0 + 1000, 'active: Build 4: ship (1 of 2 steps done)', 'todo: '],
    [{ id: 4, status: 'queued' }, t0, 'active: Build 4: queued, waiting for its steps', 'todo: '],
    [{ id: 4, status: 'running', steps: [{ name: 'ship', status: 'running' }] }, t0 + buildGiveUpMs + 1, 'failed: Stopped following build 4 after 45 minutes; ship was still running. Check it in Palisand.', 'active: Checking the live site…'],
    [{ id: 4, status: 'running' }, t0 + buildGiveUpMs + 1, 'failed: Stopped following build 4 after 45 minutes. Check it in Palisand.', 'active: Checking the live site…'],
    [{ id: 4, steps: [{ name: 'a', status: 'success' }, { name: 'b', status: 'failed' }] }, t0, 'failed: Build 4: b failed', 'active: Checking the live site…'],
    [{ id: 4, status: 'error', steps: [] }, t0, 'failed: Build 4 ended error without running a step', 'active: Checking the live site…'],
    [{ id: 4, status: 'success', steps: [{ name: 'a', status: 'success' }] }, t0, 'done: Build 4: every step succeeded', 'active: Checking the live site…'],
  ])('follows the build %j', (build, now, deploy, confirm) => {
    expect(notes(finishReducer(following, { type: 'build', build, at: now }))).toMatchObject({ deploy, confirm });
  });

  const polling = deploying({ deploy: { kind: 'gitop_poller' }, followSince: t0 });
  it.each([
    [{ deployed_head: 'ABCDEF1' }, t0, 'done: The GitOp poller deployed abcdef1'],
    [{ deployed_head: '1234567', reason: 'sync off' }, t0, 'active: Waiting for the GitOp poller: the deployed HEAD is still 1234567 (sync off)'],
    [{}, t0 + pollerGiveUpMs + 1, 'failed: After 20 minutes the deployed HEAD is not known, not abcdef1.'],
  ])('follows the poller %j', (poller, now, deploy) => {
    expect(notes(finishReducer(polling, { type: 'poller', poller, at: now })).deploy).toBe(deploy);
  });

  it('stops waiting for the poller when the merge commit is unknown', () => {
    const next = finishReducer({ ...polling, mergeCommit: null }, { type: 'poller', poller: { deployed_head: merge }, at: t0 });
    expect(notes(next)).toMatchObject({
      deploy: 'failed: Could not tell which commit landed: Git did not name the merge commit.',
      confirm: 'active: Checking the live site…',
    });
  });

  it.each<[string, RunState, FinishEvent, Record<string, string>]>([
    ['a deploy failure after the settings goes on to confirm', deploying({ deploy: { kind: 'palisand', job: 'web' } }), { type: 'failed', step: 'deploy', why: 'gone' }, { deploy: 'failed: gone', confirm: 'active: Checking the live site…' }],
    ['a deploy failure before them still reports', deploying(), { type: 'failed', step: 'deploy', why: 'gone' }, { deploy: 'failed: gone', confirm: 'skipped: Not reached.', comment: 'active: Posting the result…' }],
    ['a failed confirm is a live check that could not be made', at({ pr: 'done', merge: 'done', deploy: 'done', confirm: 'active' }, { mergeCommit: merge }), { type: 'failed', step: 'confirm', why: 'timeout' }, { confirm: 'failed: 0 of 4 confirmed', comment: 'active: Posting the result…' }],
    ['a failed pull request skips the rest', newFinishRun(target), { type: 'failed', step: 'pr', why: 'no' }, { pr: 'failed: no', merge: 'skipped: Not reached.', comment: 'skipped: Not reached.' }],
  ])('%s', (_name, state, event, expected) => expect(notes(finishReducer(state, event))).toMatchObject(expected));

  it('counts only the checks that apply and says when the merge commit is unknown', () => {
    const confirming = (mergeCommit: string | null) =>
      at({ pr: 'done', merge: 'done', deploy: 'done', confirm: 'active' }, { mergeCommit, deploy: { kind: 'gitop_poller' }, poller: { deployed_head: merge } });
    const live = { url: 'https://w', status_code: 200 };
    expect(finishReducer(confirming(merge), { type: 'live', live }).steps.confirm).toEqual({ state: 'done', note: 'All 2 confirmed' });
    expect(finishReducer(confirming(null), { type: 'live', live }).steps.confirm).toEqual({
      state: 'failed',
      note: 'Could not tell which commit landed: Git did not name the merge commit.',
    });
  });

  it('is settled when no step is active or waiting', () => {
    expect(isSettled(newFinishRun(target))).toBe(false);
    expect(isSettled(at({ pr: 'done', merge: 'blocked' }))).toBe(true);
  });
});
