import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import type { JsonObject } from '../lib';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { CodeProvider } from './CodeProvider';
import { ProjectCodeTab } from './ProjectCodeTab';

const manager = { id: 1, quibb_permissions: ['vrel:access', 'vrel:manage'] };
const reader = { id: 2, quibb_permissions: ['vrel:access'] };
const http = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });

const app = { id: 5, repo: 'acme/app', default_branch: 'main', is_primary: true };
const site = { id: 6, repo: 'acme/site', default_branch: 'master', is_primary: false };
const hbr1 = ticket(1, { key: 'HBR-1', title: 'Offline mode' });

let shell: FakeShell;
let links: () => unknown;
let git: Record<string, () => unknown>;

beforeEach(() => {
  shell = installFakeShell();
  links = () => [app];
  git = {
    'acme/app/pulls': () => ({
      pulls: [
        { number: 1, title: 'HBR-1: Offline', author: 'Robin', head: 'HBR-1-offline', base: 'main', status: 'open', created_at: '2026-03-01T10:00:00Z' },
        { number: 2, title: 'Swipe', author: 'Jo', head: 'swipe', base: 'main', status: 'open', is_draft: true, created_at: '2026-03-02T10:00:00Z' },
      ],
    }),
    'acme/app/commits': () => ({
      commits: [
        { hash: 'aaaaaaa111', short: 'aaaaaaa', subject: 'HBR-1: queue edits', author: 'Robin', date: '2026-03-03T10:00:00Z' },
        { hash: 'bbbbbbb222', short: 'bbbbbbb', subject: 'ZZZ-9: elsewhere', author: 'Sam', date: '2026-03-04T10:00:00Z' },
        { hash: 'ccccccc333', short: 'ccccccc', subject: 'Tidy up', author: 'Sam', date: '2026-03-01T10:00:00Z' },
      ],
    }),
    'acme/site/pulls': () => ({ pulls: [] }),
    'acme/site/commits': () => {
      throw http(502);
    },
  };
  shell.answer('api_get', ({ path }) => {
    if (path === '/api/projects/7/repositories/') return links();
    throw http(404);
  });
  shell.answer('git_get', ({ path }) => {
    const key = /^\/git\/api\/repos\/(.+\/(?:pulls|commits|branches|tree))$/.exec(path)?.[1] ?? path;
    if (key.endsWith('/branches')) return { branches: ['main'] };
    if (key.endsWith('/tree')) return { entries: [] };
    return git[key]();
  });
});

async function showTab(me: JsonObject | null = manager) {
  const store = storeValue({ me, open: [hbr1] });
  const result = renderInWorkspace(
    <CodeProvider>
      <ProjectCodeTab projectId={7} projectName="Mobile app" />
    </CodeProvider>,
    { store },
  );
  await flush();
  return result;
}

const rowsOf = (title: string) =>
  [...screen.getByText(title).closest('.panel-card')!.querySelectorAll('.code-row')].map((row) => row.textContent);

describe('ProjectCodeTab', () => {
  it('shows the repository, the open pull requests newest first and the commits newest first', async () => {
    await showTab();
    expect(document.querySelector('.repo-chip')!.textContent).toBe('acme/appprimarymain');
    expect(rowsOf('Open pull requests').map((text) => text!.split('Robin')[0].split('Jo')[0])).toEqual([
      '#2SwipeDraft',
      '#1HBR-1: OfflineHBR-1Open',
    ]);
    expect(screen.getByText('on main')).toBeTruthy();
    const commits = rowsOf('Recent activity');
    expect(commits[0]).toContain('bbbbbbbZZZ-9: elsewhereZZZ-9Link to a ticket…');
    expect(commits[1]).toContain('aaaaaaaHBR-1: queue editsHBR-1');
    expect(commits[2]).toContain('cccccccTidy upno ticketLink to a ticket…');
    expect(screen.getByTitle('Not a ticket of this project the app holds').textContent).toBe('ZZZ-9');
    expect(screen.getByTitle('Link HBR-1 and this commit to another ticket')).toBeTruthy();
  });

  it('filters both lists by the typed text', async () => {
    await showTab();
    fireEvent.input(screen.getByPlaceholderText('Filter pull requests and commits (/)'), { target: { value: 'SWIPE' } });
    expect(rowsOf('Open pull requests')).toHaveLength(1);
    expect(screen.getByText('No commit matches the filter.')).toBeTruthy();
  });

  it('"/" focuses the filter and Escape in it clears it', async () => {
    await showTab();
    const filter = screen.getByPlaceholderText('Filter pull requests and commits (/)') as HTMLInputElement;
    fireEvent.keyDown(document.body, { key: '/' });
    expect(document.activeElement).toBe(filter);
    fireEvent.input(filter, { target: { value: 'x' } });
    fireEvent.keyDown(filter, { key: 'Escape' });
    expect(filter.value).toBe('');
  });

  it('when one repository fails, the others show under the first failure, with a retry', async () => {
    links = () => [app, site];
    await showTab();
    expect(screen.getByRole('alert').textContent).toContain('Git is unreachable right now. Please try again.');
    expect(rowsOf('Recent activity')).toHaveLength(3);
    expect(screen.getByText('on each default branch')).toBeTruthy();
    git['acme/site/commits'] = () => ({ commits: [] });
    fireEvent.click(screen.getByText('Try again'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a 404 means the server does not link repositories', http(404), "This server doesn't link repositories to projects yet."],
    ['another failure shows its text', http(500), 'Brindlewick had a problem (500). Try again in a moment.'],
  ])('%s', async (_name, failure, text) => {
    links = () => {
      throw failure;
    };
    await showTab();
    expect(screen.getByRole('alert').textContent).toContain(text);
  });

  it.each([
    ['a manager is asked to link one', manager, 'Link one to see its pull requests, commits and files here, and on each ticket the code that names it.', true],
    ['anyone else is told who can', reader, 'A manager of this project can link one.', false],
  ])('without links, %s', async (_name, me, text, offered) => {
    links = () => [];
    await showTab(me);
    expect(screen.getByText("Mobile app isn't linked to a repository.")).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText('Link a repository…') !== null).toBe(offered);
  });

  it('someone who may not manage sees no unlink button', async () => {
    await showTab(reader);
    expect(screen.queryByLabelText('Unlink acme/app')).toBeNull();
    expect(screen.queryByText('Link a repository…')).toBeNull();
  });

  it('unlinking asks first, then reads the links again', async () => {
    await showTab();
    shell.answer('api_delete', () => null);
    fireEvent.click(screen.getByLabelText('Unlink acme/app'));
    expect(
      screen.getByText('Unlink acme/app from Mobile app? The code already on tickets stays; new code from it stops arriving.'),
    ).toBeTruthy();
    links = () => [];
    fireEvent.click(screen.getByText('Unlink'));
    await flush();
    expect(shell.calls.find((c) => c.cmd === 'api_delete')!.args).toEqual({ path: '/api/projects/7/repositories/5/' });
    expect(screen.getByText("Mobile app isn't linked to a repository.")).toBeTruthy();
  });

  it('an unlink the service refuses says who may', async () => {
    await showTab();
    shell.answer('api_delete', () => {
      throw http(403);
    });
    fireEvent.click(screen.getByLabelText('Unlink acme/app'));
    fireEvent.click(screen.getByText('Unlink'));
    await flush();
    expect(screen.getByText('Only a manager of this project can unlink a repository.')).toBeTruthy();
  });
});
