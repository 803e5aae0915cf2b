// A project's open pull requests and recent commits, read from all its repositories at once.
import { api } from '../api';
import { commitKeys, gitErrorText, matchTickets, type RepoLink } from '../git';
import type { Ticket } from '../tickets';
import { defaultBranchOf, type CommitInfo, type PullRequest } from './types';

export const commitsPerRepo = 20;
export const commitsShown = 30;

export interface Activity {
  pulls: PullRequest[];
  commits: CommitInfo[];
  /** The first failure's text; the other repositories still show. */
  error: string;
}

function withRepo<T>(list: unknown[], repo: string): T[] {
  return list.map((item) => ({ ...(item as object), repo }) as T);
}

export async function readActivity(links: readonly RepoLink[]): Promise<Activity> {
  const reads = links.flatMap((link) => [
    api.git.pulls(link.repo, 'open').then((list) => ({ pulls: withRepo<PullRequest>(list, link.repo) })),
    api.git
      .commits(link.repo, defaultBranchOf(link), commitsPerRepo)
      .then((list) => ({ commits: withRepo<CommitInfo>(list, link.repo) })),
  ]);
  const settled = await Promise.allSettled(reads);
  const pulls: PullRequest[] = [];
  const commits: CommitInfo[] = [];
  let error = '';
  for (const result of settled) {
    if (result.status === 'rejected') error ||= gitErrorText(result.reason);
    else if ('pulls' in result.value) pulls.push(...result.value.pulls);
    else commits.push(...result.value.commits);
  }
  pulls.sort((a, b) => (b.created_at ?? '').localeCompare(a.created_at ?? ''));
  commits.sort((a, b) => Date.parse(b.date ?? '') - Date.parse(a.date ?? '') || 0);
  return { pulls, commits: commits.slice(0, commitsShown), error };
}

export function pullText(pull: PullRequest): string {
  return `#${pull.number} ${pull.title ?? ''} ${pull.author ?? ''} ${pull.head ?? ''} ${pull.repo}`.toLowerCase();
}

export function commitText(commit: CommitInfo): string {
  return `${commit.short ?? ''} ${commit.hash} ${commit.subject ?? ''} ${commit.author ?? ''} ${commit.repo}`.toLowerCase();
}

/** The tickets a commit names among those held, and the keys that name none of them. */
export function commitTickets(commit: CommitInfo, tickets: readonly Ticket[]): { matched: Ticket[]; unknown: string[] } {
  const keys = commitKeys(commit);
  const matched = matchTickets(keys, tickets);
  const unknown = keys.filter((key) => matchTickets([key], tickets).length === 0);
  return { matched, unknown };
}
