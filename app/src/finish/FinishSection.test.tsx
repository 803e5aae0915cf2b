import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CodeCtx, type CodeValue } from '../code';
import { StoreCtx } from '../store';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { storeValue, ticket } from '../test/storeAndNav';
import type { Ticket } from '../tickets';
import { FinishRunsResumer } from './FinishRunsResumer';
import { FinishSection } from './FinishSection';
import { newFinishRun } from './reducer';
import { switchFinishOrg } from './store';

const manager = { id: 1, first_name: 'Ada', quibb_permissions: ['vrel:manage'] };
const links = [{ id: 1, repo: 'mxv/web', default_branch: 'main', is_primary: true }];
const branchCode = { repos: [{ repo: 'mxv/web', refs: [{ kind: 'branch', ref: 'MXV-7-fix', at: '2026-05-01T00:00:00Z' }] }] };
const inReview = ticket(7, { key: 'MXV-7', stage_category: 'review', task_project_id: 3, work_sessions: [{ id: 1 }] });

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.answer('api_get', () => branchCode);
  shell.answer('git_get', () => new Promise(() => {}));
  shell.answer('finish_runs_get', () => []);
  shell.answer('finish_runs_set', () => null);
});

afterEach(() => switchFinishOrg(''));

function show(t: Ticket, me: object | null = manager, repos = links) {
  const code = { reposFor: async () => repos } as unknown as CodeValue;
  return render(
    <StoreCtx.Provider value={storeValue({ me: me as never })}>
      <CodeCtx.Provider value={code}>
        <FinishRunsResumer />
        <FinishSection t={t} />
      </CodeCtx.Provider>
    </StoreCtx.Provider>,
  );
}

describe('FinishSection', () => {
  it('offers Finish the work on a reviewed ticket with a pushed branch, and starts it', async () => {
    show(inReview);
    await flush();
    expect(screen.getByText('MXV-7-fix → main · mxv/web')).toBeTruthy();
    fireEvent.click(screen.getByText('Finish the work…'));
    expect(screen.getByText(/opens a pull request of MXV-7-fix into main/)).toBeTruthy();
    fireEvent.click(screen.getByText('Start'));
    await flush();
    expect(screen.getByText('Looking for an open pull request of MXV-7-fix…')).toBeTruthy();
    expect(shell.calls.find((c) => c.cmd === 'git_get')?.args).toEqual({
      path: '/git/api/repos/mxv/web/pulls',
      query: [['status', 'open']],
    });
  });

  it.each<[string, Ticket, object | null, object]>([
    ['someone without the manage permission', inReview, { id: 2 }, branchCode],
    ['a ticket not in review', { ...inReview, stage_category: 'in_progress' }, manager, branchCode],
    ['an archived ticket', { ...inReview, archived: true }, manager, branchCode],
  ])('shows nothing to %s', async (_name, t, me, code) => {
    shell.answer('api_get', () => code);
    const { container } = show(t, me);
    await flush();
    expect(container.textContent).toBe('');
  });

  it('explains why it is not offered while no branch is on the server', async () => {
    shell.answer('api_get', () => ({ repos: [] }));
    show(inReview);
    await flush();
    expect(screen.getByText(/^Finish the work is not offered yet: no branch of this ticket is on the server\./)).toBeTruthy();
  });

  it('says nothing without work sessions', async () => {
    shell.answer('api_get', () => ({ repos: [] }));
    const { container } = show({ ...inReview, work_sessions: [] });
    await flush();
    expect(container.textContent).toBe('');
  });

  it('shows a resumed run waiting for the go-ahead, after a fresh reading of the pull request', async () => {
    const state = newFinishRun({ repo: 'mxv/web', branch: 'MXV-7-fix', base: 'main' });
    const stored = {
      ...state,
      pr: { number: 5, head: 'MXV-7-fix', base: 'main' },
      steps: { ...state.steps, pr: { state: 'done', note: '#5 opened' }, merge: { state: 'waiting', note: 'old' } },
    };
    shell.answer('finish_runs_get', ({ org }) =>
      org === 'mxv' ? [{ task: 7, key: 'MXV-7', title: 't', state: stored, posting: null, saved_at: Date.now() }] : [],
    );
    shell.answer('git_get', () => ({ number: 5, status: 'open', base: 'main', head_sha: 'abcdef123', mergeable: true, compare: { ahead: 1 } }));
    show(inReview);
    await flush();
    expect(screen.getByText('Git can merge #5 into main with a merge commit.')).toBeTruthy();
    expect(screen.getByText('#5 at abcdef1. Your go-ahead is recorded on the ticket first.')).toBeTruthy();
    expect(screen.getByText('Merge and deploy').getAttribute('title')).toMatch(/^Your go-ahead: it is posted on the ticket/);
  });
});
