// Ticket keys in branch names, the ticket's branch on the server, and its line in a comment.
import type { TicketRef } from '../tickets';

/** A repository linked to a project. */
export interface RepoLink {
  id?: number;
  repo: string;
  default_branch?: string | null;
  is_primary?: boolean;
}

export function primaryRepo<T extends Pick<RepoLink, 'is_primary'>>(links: readonly T[]): T | null {
  return links.find((link) => link.is_primary) ?? links[0] ?? null;
}

const keyAtStart = /^([A-Za-z][A-Za-z0-9]{1,9})-(\d+)(?:$|[-_.])/;
const wholeKey = /^([A-Za-z][A-Za-z0-9]{1,9})-(\d+)$/;

/** The ticket key that begins the branch name's last "/" part. */
export function keyOfBranch(name: string): TicketRef | null {
  const match = keyAtStart.exec(name.split('/').at(-1) ?? '');
  if (!match) return null;
  const number = Number(match[2]);
  return Number.isSafeInteger(number) && number > 0 ? { prefix: match[1].toUpperCase(), number } : null;
}

/** Whether the text is a ticket key and nothing else. */
export function isBareKey(text: string): boolean {
  return wholeKey.test(text);
}

/** The shortest branch that names the key; null when none does. */
export function branchForKey(key: string, branches: readonly string[]): string | null {
  const match = wholeKey.exec(key.trim());
  if (!match) return null;
  const [prefix, number] = [match[1].toUpperCase(), Number(match[2])];
  const named = branches.filter((branch) => {
    const ref = keyOfBranch(branch);
    return ref !== null && ref.prefix === prefix && ref.number === number;
  });
  named.sort((a, b) => a.length - b.length || a.localeCompare(b));
  return named[0] ?? null;
}

export type BranchStateName = 'unknown' | 'not-pushed' | 'pushed';

export interface BranchState {
  state: BranchStateName;
  repo: string | null;
  branch: string | null;
  sha: string | null;
  why: string;
}

export interface BranchFacts {
  repo: string | null;
  branches: readonly string[] | null;
  branch: string | null;
  expected?: string | null;
  tip?: string | null;
  error?: string | null;
}

export function branchState({ repo, branches, branch, expected, tip, error }: BranchFacts): BranchState {
  const known = { repo, branch: null, sha: null };
  if (!repo) {
    return { ...known, state: 'unknown', why: 'No repository is linked to this project, so there is nothing to compare with.' };
  }
  if (!branches) {
    const why = error ? `The server could not be read: ${error}` : 'The server could not be read.';
    return { ...known, state: 'unknown', why };
  }
  if (!branch) {
    const named = expected ? ` ${expected}` : '';
    return {
      ...known,
      state: 'not-pushed',
      branch: expected ?? null,
      why:
        `The branch${named} is not on the server (${repo}): the agent has not pushed it. ` +
        'Its push waits for your approval in the IDE, on the phone or in Yeslane.',
    };
  }
  return { state: 'pushed', repo, branch, sha: tip ?? null, why: '' };
}

/** The branch's line in an outcome comment. */
export function branchLine(state: BranchState): string {
  if (state.state === 'pushed') {
    const where = `\`${state.branch}\`, ${state.repo}`;
    return state.sha
      ? `Branch: pushed at \`${shortSha(state.sha)}\` (${where}).`
      : `Branch: pushed (${where}).`;
  }
  if (state.state === 'not-pushed') return `Branch: **not pushed**. ${state.why}`;
  return `Branch: not checked. ${state.why}`;
}

export function shortSha(sha: string): string {
  return sha.slice(0, 7);
}

/** The same rule as the native side's branch-name check. */
export function isGitRefName(text: string): boolean {
  return (
    /^[A-Za-z0-9._/-]{1,200}$/.test(text) &&
    !/^[-/.]/.test(text) &&
    !/[/.]$/.test(text) &&
    !text.endsWith('.lock') &&
    !['..', '//', '/.'].some((part) => text.includes(part))
  );
}

/** A new repository's name. */
export const repoNamePattern = /^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$/;
