import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import type { JsonObject } from '../lib';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { CodeProvider } from './CodeProvider';
import { TicketCodeSection } from './TicketCodeSection';

const manager = { id: 1, quibb_permissions: ['vrel:access', 'vrel:manage'] };
const http = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });
const hbr3 = ticket(3, { key: 'HBR-3', title: 'Show a banner while offline', task_project_id: 1, project_name: 'Mobile app' });
const commitRef = { id: 1, kind: 'commit', ref: 'abcdef0123', title: 'HBR-3: banner', at: '2026-03-01T10:00:00Z', author: 'Robin' };
const branchRef = { id: 2, kind: 'branch', ref: 'hbr-3-banner', state: null, title: 'hbr-3-banner', at: '2026-03-02T10:00:00Z', author: 'Robin' };

let shell: FakeShell;
let links: () => unknown;
let refs: () => unknown[];

beforeEach(() => {
  shell = installFakeShell();
  links = () => [{ id: 5, repo: 'acme/app', default_branch: 'main', is_primary: true }];
  refs = () => [commitRef];
  shell.answer('api_get', ({ path }) => {
    if (path === '/api/projects/1/repositories/') return links();
    if (path === '/api/tickets/3/code/') return { repos: [{ repo: 'acme/app', refs: refs() }], summary: { commits: 1, branches: 0, prs_open: 0 } };
    throw http(404);
  });
  shell.answer('git_get', () => ({ commits: [] }));
});

async function showSection(me: JsonObject | null = manager) {
  const result = renderInWorkspace(
    <CodeProvider>
      <TicketCodeSection t={hbr3} />
    </CodeProvider>,
    { store: storeValue({ me }) },
  );
  await flush();
  return result;
}

describe('TicketCodeSection', () => {
  it('shows the summary and the references by repository, and offers the branch', async () => {
    await showSection();
    expect(document.querySelector('.section-head')!.textContent).toBe('Code1 commitCode tab');
    expect(document.querySelector('.code-group-head')!.textContent).toBe('acme/app');
    expect(document.querySelector('.code-row')!.textContent).toContain('abcdef0HBR-3: banner');
    expect((screen.getByLabelText('Branch name') as HTMLInputElement).value).toBe('hbr-3-show-a-banner-while-offline');
    expect(screen.getByText('from main in acme/app; Work this ticket will use it.')).toBeTruthy();
  });

  it('refuses a branch name git would not take', async () => {
    await showSection();
    fireEvent.input(screen.getByLabelText('Branch name'), { target: { value: 'bad..name' } });
    expect(screen.getByText('A branch name has letters, digits, “.”, “_”, “-” and “/” between parts.')).toBeTruthy();
    expect((screen.getByText('Create branch') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a created branch stays "just created" until the ticket’s code lists it, then shows once', async () => {
    shell.answer('git_post', ({ path, body }) => {
      expect([path, body]).toEqual(['/git/api/repos/acme/app/branches', { name: 'hbr-3-show-a-banner-while-offline', from: 'main' }]);
      return { name: body.name, from: 'main', sha: '0123456789ab' };
    });
    const { showStore } = await showSection();
    fireEvent.click(screen.getByText('Create branch'));
    await flush();
    expect(screen.getByText('just created')).toBeTruthy();
    expect(screen.getByText(/from main at 0123456/)).toBeTruthy();

    refs = () => [commitRef, { ...branchRef, ref: 'hbr-3-show-a-banner-while-offline' }];
    showStore(storeValue({ me: manager, changed: { ids: [3], n: 1 } }));
    await flush();
    expect(screen.queryByText('just created')).toBeNull();
    expect(screen.getAllByText('hbr-3-show-a-banner-while-offline')).toHaveLength(1);
  });

  it('a created branch whose reply names no commit says only where it started', async () => {
    shell.answer('git_post', ({ body }) => ({ name: body.name, from: 'main' }));
    await showSection();
    fireEvent.click(screen.getByText('Create branch'));
    await flush();
    expect(screen.getByText('from main · Work this ticket will use it.')).toBeTruthy();
  });

  it('a branch that exists already hides the row', async () => {
    refs = () => [commitRef, branchRef];
    await showSection();
    expect(screen.queryByLabelText('Branch name')).toBeNull();
  });

  it('shows why a branch could not be created', async () => {
    shell.answer('git_post', () => {
      throw http(409);
    });
    await showSection();
    fireEvent.click(screen.getByText('Create branch'));
    await flush();
    expect(screen.getByText('A branch with that name already exists.')).toBeTruthy();
  });

  it.each([
    ['a 404 means the server keeps no code for tickets', http(404), "This server doesn't keep code for tickets yet."],
    ['another failure shows its text', http(500), 'Brindlewick had a problem (500). Try again in a moment.'],
  ])('%s', async (_name, failure, text) => {
    links = () => {
      throw failure;
    };
    await showSection();
    expect(screen.getByRole('alert').textContent).toContain(text);
  });

  it.each([
    ['a manager', manager, 'Link this project to a repository to see its code here. Link…'],
    ['anyone else', null, "Mobile app isn't linked to a repository yet. A manager can link one."],
  ])('without links, %s is told what to do', async (_name, me, text) => {
    links = () => [];
    await showSection(me);
    expect(document.querySelector('.tpanel-section .pad-row')!.textContent).toBe(text);
  });
});
