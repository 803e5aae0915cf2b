// The folders of this computer that the desk offers, the one a project is worked in, and why TKH
// cannot be used.
import { api } from '../api';
import { branchForKey, branchName, branchState, primaryRepo, remoteMatchesRepo, type BranchState, type RepoLink } from '../git';
import { errorText } from '../errors';
import { firstChars, isRecord, type JsonObject } from '../lib';
import { folderName, nameKey, pathKey } from './paths';

/** How often the work provider sends the desk's folders again. */
export const folderAnnounceMs = 300_000;

/** The work provider's record of the work requests this desk saw. */
export const workRequestsKey = 'brindle.work.requests';

const maxDeskFolders = 100;

export interface DeskFolder {
  name: string;
  path: string;
  remote: string;
  projects: number[];
}

/** A desk's folders as the service lists them; entries without a path are dropped, other fields default. */
export function readDeskFolders(value: unknown): DeskFolder[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((f): f is JsonObject => isRecord(f) && typeof f.path === 'string')
    .map((f) => ({
      name: typeof f.name === 'string' ? f.name : '',
      path: f.path as string,
      remote: typeof f.remote === 'string' ? f.remote : '',
      projects: Array.isArray(f.projects) ? f.projects.filter((id): id is number => typeof id === 'number') : [],
    }));
}

export interface DeskFoldersInput {
  org: string | null | undefined;
  codebases: Readonly<Record<string, readonly string[]>>;
  tkh: readonly { path: string; name?: string }[];
  nested: readonly string[];
  projects: readonly { id: number; name: string }[];
  /** Only the folders whose remote could be read; null for a folder that is no checkout. */
  remotes: ReadonlyMap<string, string | null>;
}

/** Remembered folders first, then TKH's projects, then checkouts named like a project; each folder once. */
export function deskFolders({ org, codebases, tkh, nested, projects, remotes }: DeskFoldersInput): DeskFolder[] {
  const folders = new Map<string, DeskFolder>();
  const add = (rawPath: string, name: string, projectId: number | null) => {
    const path = rawPath.trim();
    if (path === '' || !remotes.has(path)) return;
    const known = folders.get(pathKey(path));
    if (known) {
      if (projectId !== null && !known.projects.includes(projectId)) known.projects.push(projectId);
      return;
    }
    if (folders.size >= maxDeskFolders) return;
    folders.set(pathKey(path), {
      name: firstChars(name || folderName(path), 120),
      path,
      remote: firstChars(remotes.get(path) ?? '', 300),
      projects: projectId === null ? [] : [projectId],
    });
  };
  if (org) {
    for (const [key, paths] of Object.entries(codebases)) {
      if (!key.startsWith(`${org}/`)) continue;
      const rest = key.slice(org.length + 1);
      const projectId = Number(rest);
      if (!/^\d+$/.test(rest) || !Number.isSafeInteger(projectId) || projectId <= 0) continue;
      for (const path of paths) add(path, '', projectId);
    }
  }
  for (const project of tkh) add(project.path, project.name ?? '', null);
  const projectNames = new Set(projects.map((p) => nameKey(p.name)).filter(Boolean));
  for (const path of nested) if (projectNames.has(nameKey(folderName(path)))) add(path, '', null);
  return [...folders.values()].map((folder) => ({ ...folder, projects: [...folder.projects].sort((a, b) => a - b) }));
}

export type FolderHow = 'remembered' | 'repository' | 'name';

/** The folder to work the project in; null rather than a guess between equals. */
export function folderForProject(
  project: { id: number; name: string },
  folders: readonly DeskFolder[],
  repo: string | null | undefined,
): { folder: DeskFolder; how: FolderHow } | null {
  const remembered = folders.find((f) => f.projects.includes(project.id));
  if (remembered) return { folder: remembered, how: 'remembered' };
  if (repo) {
    const clones = folders.filter((f) => remoteMatchesRepo(f.remote, repo));
    if (clones.length === 1) return { folder: clones[0], how: 'repository' };
  }
  const key = nameKey(project.name);
  if (key) {
    const named = folders.filter((f) => nameKey(folderName(f.path)) === key || nameKey(f.name) === key);
    if (named.length === 1) return { folder: named[0], how: 'name' };
  }
  return null;
}

export function hasFolderPath(folders: readonly DeskFolder[], path: string): boolean {
  return folders.some((f) => f.path === path);
}

const statusTexts: Readonly<Record<string, string>> = {
  'not-allowed':
    'Brindlewick Desktop is not allowed in TKH on this computer (TKH → Settings → Phone Companion → Connected apps).',
  'waiting-consent': 'TKH is still asking whether to allow Brindlewick Desktop; answer it at the desk.',
  'not-found': 'TKH is not installed or not running on this computer.',
};

/** Why TKH cannot be used, by its status. */
export function tkhStatusText(status: string | null | undefined): string {
  return status && Object.hasOwn(statusTexts, status) ? statusTexts[status] : 'TKH could not be reached on this computer.';
}

export interface BranchSession {
  project_id: number | null;
  key: string;
  title: string;
}

/** Where the session's branch stands on the service, for its outcome comment. */
export async function sessionBranchState(session: BranchSession): Promise<BranchState> {
  let repo: string | null = null;
  try {
    const links = session.project_id === null ? [] : await api.code.projectRepos(session.project_id);
    repo = primaryRepo(links as unknown as RepoLink[])?.repo ?? null;
    if (!repo) return branchState({ repo: null, branches: null, branch: null, tip: null });
    const branches = (await api.git.branches(repo)).filter((b): b is string => typeof b === 'string');
    const branch = branchForKey(session.key, branches);
    const tip = branch ? await newestCommit(repo, branch) : null;
    return branchState({ repo, branches, branch, tip, expected: branchName(session.key, session.title) });
  } catch (error) {
    return branchState({ repo, branches: null, branch: null, tip: null, error: errorText(error) });
  }
}

async function newestCommit(repo: string, branch: string): Promise<string | null> {
  try {
    const commits = (await api.git.commits(repo, branch, 1)) as { hash?: string }[];
    return commits[0]?.hash ?? null;
  } catch {
    return null;
  }
}
