import { describe, expect, it } from 'vitest';
import { aheadText, codeRefMark, pullStateMark, type CodeRefKind } from './marks';

describe('pullStateMark', () => {
  it.each([
    ['open', true, { icon: 'pr', label: 'Draft', tone: 'stale' }],
    ['open', false, { icon: 'pr', label: 'Open', tone: 'running' }],
    ['merged', true, { icon: 'merge', label: 'Merged', tone: 'done' }],
    ['closed', false, { icon: 'x', label: 'Closed', tone: 'stale' }],
    ['locked', false, { icon: 'pr', label: 'locked', tone: 'plain' }],
    ['', false, { icon: 'pr', label: 'Unknown', tone: 'plain' }],
    [null, null, { icon: 'pr', label: 'Unknown', tone: 'plain' }],
  ])('%j, draft %j', (state, draft, expected) => expect(pullStateMark(state, draft)).toEqual(expected));
});

describe('codeRefMark', () => {
  it.each<[CodeRefKind, string | null, object]>([
    ['pull_request', 'merged', { icon: 'merge', label: 'Merged', tone: 'done' }],
    ['pull_request', 'open', { icon: 'pr', label: 'Open', tone: 'running' }],
    ['branch', 'deleted', { icon: 'branch', label: 'Deleted', tone: 'stale' }],
    ['branch', null, { icon: 'branch', label: 'Active', tone: 'running' }],
    ['commit', null, { icon: 'commit', label: 'Commit', tone: 'plain' }],
  ])('%s %j', (kind, state, expected) => expect(codeRefMark({ kind, state })).toEqual(expected));
});

it.each([
  [0, 'Nothing ahead of main'],
  [-2, 'Nothing ahead of main'],
  [1, '1 commit ahead of main'],
  [3, '3 commits ahead of main'],
])('aheadText of %d', (count, expected) => expect(aheadText(count, 'main')).toBe(expected));
