import { describe, expect, it } from 'vitest';
import type { CodeRef } from '../git';
import { asOfText, groupRefs, summaryText } from './ticketCode';

const ref = (id: number, at: string | null, kind: CodeRef['kind'] = 'commit'): CodeRef => ({ id, kind, ref: `r${id}`, at });

describe('groupRefs', () => {
  it('orders each group newest first, ties by the larger id, and groups by their newest reference', () => {
    const groups = groupRefs({
      repos: [
        { repo: 'acme/old', refs: [ref(1, '2026-03-01T10:00:00Z'), ref(2, '2026-03-02T10:00:00Z')] },
        { repo: 'acme/empty', refs: [] },
        { repo: 'acme/new', refs: [ref(3, '2026-03-05T10:00:00Z'), ref(4, '2026-03-05T10:00:00Z'), ref(5, null)] },
      ],
    });
    expect(groups.map((g) => [g.repo, g.refs.map((r) => r.id)])).toEqual([
      ['acme/new', [4, 3, 5]],
      ['acme/old', [2, 1]],
    ]);
  });

  it.each([null, {}, { repos: [{ repo: 'acme/x' }] }])('%j has no groups', (code) => expect(groupRefs(code)).toEqual([]));
});

describe('summaryText', () => {
  it.each([
    [{ commits: 3, branches: 1, prs_open: 2 }, '3 commits · 1 branch · 2 open PRs'],
    [{ commits: 1, branches: 2, prs_open: 1 }, '1 commit · 2 branches · 1 open PR'],
    [{ commits: 0, branches: 0, prs_open: 4 }, '4 open PRs'],
    [{}, ''],
    [undefined, ''],
  ])('%j', (summary, expected) => expect(summaryText(summary)).toBe(expected));
});

describe('asOfText', () => {
  const now = new Date(2026, 2, 5, 18, 0);
  it('gives the time alone today', () => {
    expect(asOfText(new Date(2026, 2, 5, 9, 7).toISOString(), now)).toMatch(/^as of 09.07$/);
  });
  it('gives the month and day on another day', () => {
    expect(asOfText(new Date(2026, 2, 3, 9, 7).toISOString(), now)).toMatch(/^as of Mar 3 09.07$/);
  });
});
