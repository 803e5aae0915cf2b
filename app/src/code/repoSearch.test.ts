import { describe, expect, it } from 'vitest';
import { cloneUrl, newRepoName, searchRepos } from './repoSearch';
import type { OrgRepo } from './types';

const repos: OrgRepo[] = [
  { name: 'acme/web', description: 'The public website' },
  { name: 'acme/api', description: 'Backend for web and phone' },
  { name: 'acme/website-old', description: 'Retired' },
  { name: 'acme/phone', description: null },
];
const names = (list: OrgRepo[]) => list.map((repo) => repo.name);

describe('searchRepos', () => {
  it.each([
    ['an empty query lists every one not linked, in list order', '', ['acme/web'], ['acme/api', 'acme/website-old', 'acme/phone']],
    ['linked ones are left out whatever their case', '', ['ACME/Web', 'acme/API'], ['acme/website-old', 'acme/phone']],
    // "web": the last part of acme/web is exactly it (100 + 1), acme/website-old begins with it (80 + 1),
    // acme/api names it in its description (60 / 2).
    ['the last part outranks the description', 'web', [], ['acme/web', 'acme/website-old', 'acme/api']],
    ['the full name counts too', 'acme/ph', [], ['acme/phone']],
    ['nothing fits', 'zzz', [], []],
  ])('%s', (_name, query, linked, expected) => expect(names(searchRepos(repos, linked, query))).toEqual(expected));

  it('lists at most fifty', () => {
    const many = Array.from({ length: 60 }, (_, i) => ({ name: `acme/r${i}` }));
    expect(searchRepos(many, [], '')).toHaveLength(50);
    expect(searchRepos(many, [], 'r')).toHaveLength(50);
  });
});

describe('newRepoName', () => {
  it.each([
    ['a new name', 'New.Repo', repos, 'New.Repo'],
    ['the organisation in front is cut, in any case', 'ACME/New.Repo', repos, 'New.Repo'],
    ['trimmed', '  tools ', repos, 'tools'],
    ['a last part taken in another case', 'acme/WEB', repos, null],
    ['taken only when the last part is the same', 'acme/New.Repo', [...repos, { name: 'acme/new.repo2' }], 'New.Repo'],
    ['a name beginning with a dot', '.hidden', repos, null],
    ['another organisation in front', 'other/tools', repos, null],
    ['empty', '', repos, null],
  ])('%s', (_name, query, list, expected) => expect(newRepoName(query, 'acme', list)).toBe(expected));
});

it.each([
  [false, 'ssh://git@git.fenwharf.cloud:25022/repos/acme/tools.git'],
  [true, 'ssh://git@git.fenwharf.cloud:25022/repos/tools.git'],
])('cloneUrl, flat %s', (flat, expected) => expect(cloneUrl('acme', 'tools', flat)).toBe(expected));
