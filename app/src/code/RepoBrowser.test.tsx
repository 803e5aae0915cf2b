import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace } from '../test/storeAndNav';
import { blobShowLimit, blobView, RepoBrowser, sortEntries } from './RepoBrowser';
import type { TreeEntry } from './types';

describe('blobView', () => {
  it.each([
    ['a file of exactly the limit is shown whole', 'a'.repeat(blobShowLimit), blobShowLimit, ''],
    ['one more character is cut, with a note', 'a'.repeat(blobShowLimit + 1), blobShowLimit, 'Shown up to 400,000 characters of 400,001.'],
    ['an empty file', '', 0, ''],
    ['a cut inside a surrogate pair leaves the whole character out', `${'a'.repeat(blobShowLimit - 1)}😀`, blobShowLimit - 1, 'Shown up to 400,000 characters of 400,001.'],
  ])('%s', (_name, content, shown, note) => {
    const view = blobView(content);
    expect(view.binary).toBe(false);
    if (!view.binary) expect([view.text.length, view.note]).toEqual([shown, note]);
  });

  it('a NUL character makes a binary file', () => expect(blobView('PNG\0\0')).toEqual({ binary: true }));
});

it('sorts folders, then submodules, then files, each by name', () => {
  const entries: TreeEntry[] = [
    { name: 'b.ts', type: 'blob' },
    { name: 'vendor', type: 'commit' },
    { name: 'src', type: 'tree' },
    { name: 'A.md', type: 'blob' },
    { name: 'docs', type: 'tree' },
  ];
  expect(sortEntries(entries).map((e) => e.name)).toEqual(['docs', 'src', 'vendor', 'A.md', 'b.ts']);
});

describe('RepoBrowser', () => {
  let shell: FakeShell;
  let branches: () => unknown;
  const trees: Record<string, TreeEntry[]> = {
    'main:': [
      { name: 'README.md', type: 'blob', size: 12 },
      { name: 'src', type: 'tree', size: null },
      { name: 'ui', type: 'commit', size: null },
    ],
    'main:src': [{ name: 'app.ts', type: 'blob', size: 30 }],
    'dev:src': [],
  };

  beforeEach(() => {
    shell = installFakeShell();
    branches = () => ({ branches: ['dev', 'main'] });
    shell.answer('git_get', ({ path, query }) => {
      const q = new Map<string, string>(query ?? []);
      if (path.endsWith('/branches')) return branches();
      if (path.endsWith('/tree')) {
        const tree = trees[`${q.get('ref')}:${q.get('path') ?? ''}`];
        if (!tree) throw { kind: 'http', status: 404, message: 'HTTP 404' };
        return { entries: tree };
      }
      if (path.endsWith('/blob')) return { content: q.get('path') === 'README.md' ? '# Harbour\n' : 'PNG\0' };
      throw new Error(`unexpected ${path}`);
    });
  });

  const treeCalls = () =>
    shell.calls.filter((c) => c.cmd === 'git_get' && c.args.path.endsWith('/tree')).map((c) => c.args.query);
  const rows = () => [...document.querySelectorAll('.tree-row')].map((row) => row.textContent);
  const links = [{ id: 1, repo: 'acme/app', default_branch: 'main', is_primary: true }];

  it('lists the folder, opens folders and files, and goes back up', async () => {
    renderInWorkspace(<RepoBrowser links={links} />);
    await flush();
    expect(rows()).toEqual(['src', 'ui', 'README.md12 B']);
    expect(screen.getByText('ui').closest('button')!.title).toBe('ui: a submodule');
    fireEvent.click(screen.getByText('README.md'));
    await flush();
    expect(document.querySelector('.blob')!.textContent).toBe('# Harbour\n');
    fireEvent.click(screen.getByText('src'));
    await flush();
    expect(rows()).toEqual(['..', 'app.ts30 B']);
    expect(document.querySelector('.code-crumbs')!.textContent).toBe('app / src');
    expect(document.querySelector('.blob')).toBeNull();
  });

  it('changing branch keeps the folder, and an empty folder says so', async () => {
    renderInWorkspace(<RepoBrowser links={links} />);
    await flush();
    fireEvent.click(screen.getByText('src'));
    await flush();
    fireEvent.change(screen.getByRole('combobox', { name: 'Branch' }), { target: { value: 'dev' } });
    await flush();
    expect(treeCalls().at(-1)).toEqual([['ref', 'dev'], ['path', 'src']]);
    expect(screen.getByText('Empty.')).toBeTruthy();
  });

  it('still offers the default branch when the branches cannot be read, and reads its tree', async () => {
    branches = () => {
      throw { kind: 'http', status: 502, message: 'HTTP 502' };
    };
    renderInWorkspace(<RepoBrowser links={links} />);
    await flush();
    const select = screen.getByRole('combobox', { name: 'Branch' }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.value)).toEqual(['main']);
    expect(treeCalls()).toEqual([[['ref', 'main']]]);
  });

  it('shows the Git text of a failed read', async () => {
    renderInWorkspace(<RepoBrowser links={[{ ...links[0], default_branch: 'gone' }]} />);
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(
      'Git has no such repository, branch or commit here (or it is not your organisation’s).',
    );
  });

  it('Ctrl+C with the focus on a row copies its path and says so', async () => {
    const written: string[] = [];
    Object.assign(navigator, { clipboard: { writeText: async (text: string) => void written.push(text) } });
    renderInWorkspace(<RepoBrowser links={links} />);
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Ctrl+C copies the path');
    const row = screen.getByText('src').closest('button')!;
    row.focus();
    fireEvent.keyDown(row, { key: 'c', ctrlKey: true });
    expect(written).toEqual(['src']);
    expect(screen.getByRole('status').textContent).toBe('Copied src');
  });
});
