import { describe, expect, it } from 'vitest';
import { gitCreateErrorText, gitErrorText, type GitCreation } from './errors';

const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });

describe('gitErrorText', () => {
  it.each([
    ['503 prefers the detail', http(503, { detail: 'Git is off here.' }), 'Git is off here.'],
    ['503 without a detail', http(503), "Git isn't configured on this server."],
    ['502 prefers the detail', http(502, 'Upstream down.'), 'Upstream down.'],
    ['502 without a detail', http(502), 'Git is unreachable right now. Please try again.'],
    [
      '404 ignores the detail',
      http(404, { detail: 'No such repo.' }),
      'Git has no such repository, branch or commit here (or it is not your organisation’s).',
    ],
    ['another status reads as any failure', http(500), 'Brindlewick had a problem (500). Try again in a moment.'],
    ['another kind with a 503', { kind: 'app', status: 503, message: 'The Git gate is closed.' }, 'The Git gate is closed.'],
    ['a plain text', 'boom', 'boom'],
  ])('%s', (_name, error, expected) => expect(gitErrorText(error)).toBe(expected));
});

describe('gitCreateErrorText', () => {
  it.each<[string, unknown, GitCreation, string]>([
    ['409 repository', http(409), 'repository', 'A repository with that name already exists.'],
    ['409 branch', http(409), 'branch', 'A branch with that name already exists.'],
    ['409 with a detail', http(409, { detail: 'Taken.' }), 'branch', 'Taken.'],
    ['403 repository', http(403), 'repository', 'Only a manager can create a repository (and not with a read-only key).'],
    ['403 branch', http(403), 'branch', 'This sign-in may not create a branch.'],
    ['400 repository', http(400), 'repository', 'Git refused that repository name.'],
    ['400 branch with a detail', http(400, { name: ['Bad.'] }), 'branch', 'name: Bad.'],
    ['404 branch', http(404), 'branch', 'Git has no such repository or starting branch.'],
    ['404 branch with a detail', http(404, { detail: 'No base.' }), 'branch', 'No base.'],
    [
      '404 repository reads as any Git failure',
      http(404, { detail: 'No org.' }),
      'repository',
      'Git has no such repository, branch or commit here (or it is not your organisation’s).',
    ],
    ['503 falls back to the Git text', http(503), 'branch', "Git isn't configured on this server."],
  ])('%s', (_name, error, what, expected) => expect(gitCreateErrorText(error, what)).toBe(expected));
});
