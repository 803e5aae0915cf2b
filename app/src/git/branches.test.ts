import { describe, expect, it } from 'vitest';
import {
  branchForKey,
  branchLine,
  branchState,
  isGitRefName,
  keyOfBranch,
  primaryRepo,
  repoNamePattern,
  shortSha,
  type BranchFacts,
  type RepoLink,
} from './branches';

describe('primaryRepo', () => {
  const [a, b]: RepoLink[] = [{ repo: 'acme/a' }, { repo: 'acme/b', is_primary: true }];
  it.each<[string, RepoLink[], RepoLink | null]>([
    ['the primary one', [a, b], b],
    ['else the first', [a, { repo: 'acme/c', is_primary: false }], a],
    ['none', [], null],
  ])('%s', (_name, links, expected) => expect(primaryRepo(links)).toBe(expected));
});

describe('keyOfBranch', () => {
  it.each([
    ['feature/ABC-7_login', { prefix: 'ABC', number: 7 }],
    ['abc-12', { prefix: 'ABC', number: 12 }],
    ['team/x/Ab1-3.fix', { prefix: 'AB1', number: 3 }],
    ['ABC-12-fix', { prefix: 'ABC', number: 12 }],
    ['ABC-0', null],
    ['A-1', null],
    ['ABCDEFGHIJK-1', null],
    ['1BC-1', null],
    ['ABC-12x', null],
    ['ABC-12/notes', null],
    [`ABC-${'9'.repeat(17)}`, null],
    ['', null],
  ])('%s', (name, expected) => expect(keyOfBranch(name)).toEqual(expected));
});

describe('branchForKey', () => {
  const branches = ['ABC-12-fix', 'abc-12', 'feature/ABC-12.x', 'ABC-120'];
  it.each([
    ['the shortest match', 'abc-12', branches, 'abc-12'],
    ['trimmed and in any case', ' ABC-12 ', branches, 'abc-12'],
    ['ties by locale order', 'ABC-12', ['b/ABC-12', 'a/ABC-12'], 'a/ABC-12'],
    ['a key followed by more is no key', 'ABC-12-x', branches, null],
    ['no branch names it', 'ABC-1', branches, null],
    ['no branches', 'ABC-12', [], null],
  ])('%s', (_name, key, list, expected) => expect(branchForKey(key, list)).toBe(expected));
});

describe('branchState', () => {
  const notPushedWhy = (named: string) =>
    `The branch${named} is not on the server (acme/web): the agent has not pushed it. ` +
    'Its push waits for your approval in the IDE, on the phone or in Yeslane.';
  it.each<[string, BranchFacts, object]>([
    [
      'no repository',
      { repo: null, branches: null, branch: null },
      { state: 'unknown', repo: null, branch: null, sha: null, why: 'No repository is linked to this project, so there is nothing to compare with.' },
    ],
    [
      'branches unreadable with an error',
      { repo: 'acme/web', branches: null, branch: null, error: 'Git is down' },
      { state: 'unknown', repo: 'acme/web', branch: null, sha: null, why: 'The server could not be read: Git is down' },
    ],
    [
      'branches unreadable without an error',
      { repo: 'acme/web', branches: null, branch: null },
      { state: 'unknown', repo: 'acme/web', branch: null, sha: null, why: 'The server could not be read.' },
    ],
    [
      'not pushed, a branch expected',
      { repo: 'acme/web', branches: ['main'], branch: null, expected: 'ABC-7-login' },
      { state: 'not-pushed', repo: 'acme/web', branch: 'ABC-7-login', sha: null, why: notPushedWhy(' ABC-7-login') },
    ],
    [
      'not pushed, none expected',
      { repo: 'acme/web', branches: [], branch: null },
      { state: 'not-pushed', repo: 'acme/web', branch: null, sha: null, why: notPushedWhy('') },
    ],
    [
      'pushed',
      { repo: 'acme/web', branches: ['ABC-7'], branch: 'ABC-7', tip: 'abcdef0123' },
      { state: 'pushed', repo: 'acme/web', branch: 'ABC-7', sha: 'abcdef0123', why: '' },
    ],
  ])('%s', (_name, facts, expected) => expect(branchState(facts)).toEqual(expected));
});

describe('branchLine', () => {
  it.each([
    ['pushed with a sha', { repo: 'acme/web', branches: ['b'], branch: 'b', tip: 'abcdef0123' }, 'Branch: pushed at `abcdef0` (`b`, acme/web).'],
    ['pushed without a sha', { repo: 'acme/web', branches: ['b'], branch: 'b' }, 'Branch: pushed (`b`, acme/web).'],
    [
      'not pushed',
      { repo: 'acme/web', branches: [], branch: null, expected: 'b' },
      'Branch: **not pushed**. The branch b is not on the server (acme/web): the agent has not pushed it. Its push waits for your approval in the IDE, on the phone or in Yeslane.',
    ],
    [
      'unknown',
      { repo: null, branches: null, branch: null },
      'Branch: not checked. No repository is linked to this project, so there is nothing to compare with.',
    ],
  ])('%s', (_name, facts, expected) => expect(branchLine(branchState(facts))).toBe(expected));
});

it.each([
  ['abcdef0123456', 'abcdef0'],
  ['abc', 'abc'],
])('shortSha of %s', (sha, expected) => expect(shortSha(sha)).toBe(expected));

describe('isGitRefName', () => {
  it.each([
    ['feature/x-1', true],
    ['ABC-7_login.v2', true],
    ['a'.repeat(200), true],
    ['-x', false],
    ['/x', false],
    ['.x', false],
    ['x/', false],
    ['x.', false],
    ['x.lock', false],
    ['a..b', false],
    ['a//b', false],
    ['a/.b', false],
    ['a b', false],
    ['ä', false],
    ['', false],
    ['a'.repeat(201), false],
  ])('%j: %s', (name, expected) => expect(isGitRefName(name)).toBe(expected));
});

describe('repoNamePattern', () => {
  it.each([
    ['web', true],
    ['New.Repo_2-x', true],
    ['9lives', true],
    ['a'.repeat(100), true],
    ['a'.repeat(101), false],
    ['_web', false],
    ['.web', false],
    ['acme/web', false],
    ['', false],
  ])('%j: %s', (name, expected) => expect(repoNamePattern.test(name)).toBe(expected));
});
