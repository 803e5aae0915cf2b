// Finding a repository to link, and the name of one to create.
import { repoNamePattern } from '../git';
import { matchScore } from '../tickets';
import type { OrgRepo } from './types';

export const reposListed = 50;
/** The service's Git host for cloning over SSH. */
export const cloneBase = 'ssh://git@git.fenwharf.cloud:25022';

function lastPart(name: string): string {
  return name.split('/').at(-1) ?? name;
}

function scoreOf(repo: OrgRepo, query: string): number {
  const byPart = matchScore(lastPart(repo.name), query);
  return Math.max(matchScore(repo.name, query), byPart > 0 ? byPart + 1 : 0, matchScore(repo.description, query) / 2);
}

/** The repositories not linked yet that fit the query, best first. */
export function searchRepos(repos: readonly OrgRepo[], linked: readonly string[], query: string): OrgRepo[] {
  const taken = new Set(linked.map((name) => name.toLowerCase()));
  const open = repos.filter((repo) => !taken.has(repo.name.toLowerCase()));
  const text = query.trim().toLowerCase();
  if (text === '') return open.slice(0, reposListed);
  return open
    .map((repo) => ({ repo, score: scoreOf(repo, text) }))
    .filter(({ score }) => score > 0)
    .sort((a, b) => b.score - a.score)
    .slice(0, reposListed)
    .map(({ repo }) => repo);
}

/** The name of a new repository the query asks for, or null. */
export function newRepoName(query: string, org: string, repos: readonly OrgRepo[]): string | null {
  let name = query.trim();
  if (name.toLowerCase().startsWith(`${org.toLowerCase()}/`)) name = name.slice(org.length + 1);
  if (!repoNamePattern.test(name)) return null;
  const lowered = name.toLowerCase();
  return repos.some((repo) => lastPart(repo.name).toLowerCase() === lowered) ? null : name;
}

export function cloneUrl(org: string, name: string, flat: boolean): string {
  return flat ? `${cloneBase}/repos/${name}.git` : `${cloneBase}/repos/${org}/${name}.git`;
}
