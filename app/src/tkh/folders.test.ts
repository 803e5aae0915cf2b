import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { deskFolders, folderForProject, hasFolderPath, sessionBranchState, tkhStatusText, type DeskFolder } from './folders';

const none = { org: 'acme', codebases: {}, tkh: [], nested: [], projects: [] };

describe('deskFolders', () => {
  it('takes remembered folders first, collects their projects, and each folder once however it is spelt', () => {
    const folders = deskFolders({
      ...none,
      codebases: {
        'acme/9': ['/w/app', ' /w/app/ '],
        'acme/3': ['/w/app/'],
        'other/4': ['/w/other'],
        'acme/0': ['/w/zero'],
        'acme/x': ['/w/x'],
        'acme/5': ['/w/missing', ''],
      },
      tkh: [{ path: '/w/app', name: 'TKH name' }, { path: '/w/lib', name: 'Library' }, { path: '/w/App', name: 'Upper' }],
      nested: ['/w/lib/web', '/w/deep/Web-Site', '/w/deep/unrelated'],
      projects: [{ id: 9, name: 'Web site' }, { id: 3, name: '' }],
      remotes: new Map([
        ['/w/app', 'git.fenwharf.cloud/acme/app'],
        ['/w/app/', 'git.fenwharf.cloud/acme/app'],
        ['/w/other', null],
        ['/w/zero', null],
        ['/w/x', null],
        ['/w/lib', null],
        ['/w/App', null],
        ['/w/deep/Web-Site', 'r'.repeat(400)],
        ['/w/deep/unrelated', null],
      ]),
    });
    expect(folders).toEqual([
      { name: 'app', path: '/w/app', remote: 'git.fenwharf.cloud/acme/app', projects: [3, 9] },
      { name: 'Library', path: '/w/lib', remote: '', projects: [] },
      { name: 'Upper', path: '/w/App', remote: '', projects: [] },
      { name: 'Web-Site', path: '/w/deep/Web-Site', remote: 'r'.repeat(300), projects: [] },
    ]);
  });

  it('offers at most 100 folders, and no codebases without an organisation', () => {
    const paths = Array.from({ length: 120 }, (_, i) => `/w/f${i}`);
    const remotes = new Map(paths.map((p) => [p, null]));
    expect(deskFolders({ ...none, tkh: paths.map((path) => ({ path })), remotes })).toHaveLength(100);
    expect(deskFolders({ ...none, org: '', codebases: { '/1': ['/w/f1'] }, remotes })).toEqual([]);
  });

  it('cuts a long name to 120 characters', () => {
    const [folder] = deskFolders({ ...none, tkh: [{ path: '/w/a', name: 'n'.repeat(130) }], remotes: new Map([['/w/a', null]]) });
    expect(folder.name).toHaveLength(120);
  });
});

describe('folderForProject', () => {
  const folder = (path: string, remote = '', projects: number[] = [], name = ''): DeskFolder => ({ name: name || path.split('/').pop()!, path, remote, projects });

  it.each([
    ['a remembered folder before a clone', [folder('/w/clone', 'git.fenwharf.cloud/acme/app'), folder('/w/mine', '', [4])], 'acme/app', '/w/mine', 'remembered'],
    ['the one clone of the repository', [folder('/w/a'), folder('/w/clone', 'git.fenwharf.cloud/acme/app')], 'acme/app', '/w/clone', 'repository'],
    ['two clones fall through to the name', [folder('/w/one', 'h/acme/app'), folder('/w/two', 'h/acme/app'), folder('/w/web-app')], 'acme/app', '/w/web-app', 'name'],
    ['the name of a folder as TKH names it', [folder('/w/x', '', [], 'Web App')], null, '/w/x', 'name'],
  ] as const)('%s', (_name, folders, repo, path, how) => {
    expect(folderForProject({ id: 4, name: 'Web App' }, folders, repo)).toMatchObject({ folder: { path }, how });
  });

  it.each([
    ['two by name', [folder('/w/webapp'), folder('/v/web-app')]],
    ['none', [folder('/w/other')]],
  ])('gives null for %s', (_name, folders) => {
    expect(folderForProject({ id: 4, name: 'Web App' }, folders, null)).toBeNull();
  });

  it('gives null for a project whose name keys to nothing', () => {
    expect(folderForProject({ id: 4, name: '—' }, [folder('/w/x')], null)).toBeNull();
  });

  it('hasFolderPath compares the exact text', () => {
    expect(hasFolderPath([folder('/w/a')], '/w/a')).toBe(true);
    expect(hasFolderPath([folder('/w/a')], '/w/a/')).toBe(false);
  });
});

describe('tkhStatusText', () => {
  it.each([
    ['not-allowed', 'Brindlewick Desktop is not allowed in TKH on this computer (TKH → Settings → Phone Companion → Connected apps).'],
    ['waiting-consent', 'TKH is still asking whether to allow Brindlewick Desktop; answer it at the desk.'],
    ['not-found', 'TKH is not installed or not running on this computer.'],
    ['disconnected', 'TKH could not be reached on this computer.'],
    [null, 'TKH could not be reached on this computer.'],
  ])('%s', (status, text) => {
    expect(tkhStatusText(status)).toBe(text);
  });
});

describe('sessionBranchState', () => {
  let shell: FakeShell;
  const session = { project_id: 3, key: 'ACME-7', title: 'Fix login' };
  beforeEach(() => {
    shell = installFakeShell();
    shell.answer('api_get', () => [{ repo: 'acme/other' }, { repo: 'acme/app', is_primary: true }]);
    shell.answer('git_get', ({ path }) =>
      path.endsWith('/branches') ? { branches: ['main', 'acme-7-fix-login'] } : { commits: [{ hash: 'abcdef1234' }] },
    );
  });

  it('reads the primary repository, the ticket’s branch and its newest commit', async () => {
    await expect(sessionBranchState(session)).resolves.toEqual({
      state: 'pushed', repo: 'acme/app', branch: 'acme-7-fix-login', sha: 'abcdef1234', why: '',
    });
    expect(shell.calls.map((c) => c.args.path)).toEqual([
      '/api/projects/3/repositories/',
      '/git/api/repos/acme/app/branches',
      '/git/api/repos/acme/app/commits',
    ]);
  });

  it('names the expected branch when it is not pushed, and a failed read keeps the repository', async () => {
    shell.answer('git_get', () => ({ branches: ['main'] }));
    await expect(sessionBranchState(session)).resolves.toMatchObject({ state: 'not-pushed', branch: 'acme-7-fix-login' });
    shell.answer('git_get', () => {
      throw 'offline';
    });
    await expect(sessionBranchState(session)).resolves.toMatchObject({ state: 'unknown', repo: 'acme/app' });
  });

  it('without a repository there is nothing to compare', async () => {
    shell.answer('api_get', () => []);
    await expect(sessionBranchState(session)).resolves.toMatchObject({ state: 'unknown', repo: null });
  });
});
