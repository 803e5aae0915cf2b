// The sentences for failed Git calls.
import { detailText, errorStatus, errorText, isCommandError } from '../errors';

function httpDetail(error: unknown): { status: number; detail: string } | null {
  if (!isCommandError(error) || error.kind !== 'http') return null;
  return { status: errorStatus(error), detail: detailText(error.detail) };
}

export function gitErrorText(error: unknown): string {
  const http = httpDetail(error);
  if (http?.status === 503) return http.detail || "Git isn't configured on this server.";
  if (http?.status === 502) return http.detail || 'Git is unreachable right now. Please try again.';
  if (http?.status === 404) {
    return 'Git has no such repository, branch or commit here (or it is not your organisation’s).';
  }
  return errorText(error);
}

export type GitCreation = 'repository' | 'branch';

const createTexts: Record<GitCreation, Record<number, string>> = {
  repository: {
    409: 'A repository with that name already exists.',
    403: 'Only a manager can create a repository (and not with a read-only key).',
    400: 'Git refused that repository name.',
  },
  branch: {
    409: 'A branch with that name already exists.',
    403: 'This sign-in may not create a branch.',
    400: 'Git refused that branch name.',
    404: 'Git has no such repository or starting branch.',
  },
};

export function gitCreateErrorText(error: unknown, what: GitCreation): string {
  const http = httpDetail(error);
  const fallback = http ? createTexts[what][http.status] : undefined;
  if (http && fallback) return http.detail || fallback;
  return gitErrorText(error);
}
