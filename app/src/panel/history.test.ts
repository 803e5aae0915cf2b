import { describe, expect, it } from 'vitest';
import type { ActivityEntry, Comment } from './activity';
import { buildHistory } from './history';

const entry = (id: number, verb: string, fields: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id,
  verb,
  actor_name: 'Ana',
  created_at: `2026-01-0${id}T10:00:00Z`,
  ...fields,
});
const comment: Comment = { id: 5, created_at: '2026-01-02T10:00:00Z', author_name: '', body: 'Line one\nLine two' };
const activity = [entry(2, 'commented', { to_value: 'Line one' }), entry(1, 'created')];

describe('buildHistory', () => {
  it('shows the commented entries while the comments are on their way', () => {
    expect(buildHistory(activity, null).map((i) => [i.id, i.text, i.quote])).toEqual([
      ['a1', 'Ana created the ticket', null],
      ['a2', 'Ana commented', 'Line one'],
    ]);
  });

  it('lets the comments stand for the commented entries once they are known', () => {
    expect(buildHistory(activity, [comment]).map((i) => [i.id, i.kind, i.text, i.quote])).toEqual([
      ['a1', 'change', 'Ana created the ticket', null],
      ['c5', 'comment', 'Someone commented', 'Line one\nLine two'],
    ]);
    expect(buildHistory(activity, []).map((i) => i.id)).toEqual(['a1']);
  });

  it('orders by time, then by id', () => {
    const same = '2026-01-01T10:00:00Z';
    const items = buildHistory([entry(9, 'created', { created_at: same })], [{ ...comment, created_at: same }]);
    expect(items.map((i) => i.id)).toEqual(['a9', 'c5']);
  });

  it('prefers the trimmed summary to the sentence', () => {
    expect(buildHistory([entry(1, 'renamed', { summary: '  Renamed by a rule ' })], []).map((i) => i.text)).toEqual([
      'Renamed by a rule',
    ]);
  });

  it.each([
    ['code_commit', {}, { ref: 'abc1234', repo: 'mxv/push' }, 'commit', 'plain', { kind: 'commit', repo: 'mxv/push', ref: 'abc1234' }],
    ['code_branch', {}, { ref: 'zex-7', repo: 'mxv/push' }, 'branch', 'running', { kind: 'branch', repo: 'mxv/push', ref: 'zex-7' }],
    ['code_branch', { to_value: 'deleted' }, { ref: 'zex-7', repo: 'r' }, 'branch', 'stale', { kind: 'branch', repo: 'r', ref: 'zex-7' }],
    ['code_pr_opened', {}, { ref: 12, repo: 'r' }, 'pr', 'running', { kind: 'pull_request', repo: 'r', ref: '12' }],
    ['code_pr_merged', {}, { ref: 12, repo: 'r', kind: 'pull_request' }, 'merge', 'done', { kind: 'pull_request', repo: 'r', ref: '12' }],
    ['code_pr_closed', {}, { ref: 12 }, 'x', 'stale', null],
    ['code_commit', {}, { ref: 'abc', repo: 'r', kind: 'tag' }, 'commit', 'plain', null],
  ])('marks %s %j with its code reference', (verb, fields, data, icon, tone, code) => {
    const [item] = buildHistory([entry(1, verb, { ...fields, data })], []);
    expect([item.kind, item.icon, item.tone, item.code]).toEqual(['code', icon, tone, code]);
  });

  it.each([
    ['work_started', 'play', 'running'],
    ['work_resumed', 'play', 'running'],
    ['work_waiting', 'hand', 'waiting'],
    ['work_done', 'check', 'done'],
    ['work_failed', 'x', 'failed'],
    ['work_cancelled', 'x', 'stale'],
  ])('marks %s as work of its actor', (verb, icon, tone) => {
    const [item] = buildHistory([entry(1, verb, { data: { work_session: 44 } })], []);
    expect([item.kind, item.icon, item.tone, item.who, item.workSession]).toEqual(['work', icon, tone, 'Ana', 44]);
  });

  it.each([
    ['proposal_created', undefined, 'ai', 'sparkle', 'ai', true, 'Ana proposed: set priority (our model)'],
    ['proposal_created', undefined, 'person', 'sparkle', 'ai', false, 'Ana proposed: set priority'],
    ['proposal_decided', 'accepted', 'ai', 'check', 'done', true, 'Ana accepted the proposal'],
    ['proposal_decided', 'stale', undefined, 'x', 'stale', false, 'Ana stale the proposal'],
    ['proposal_decided', 'rejected', undefined, 'x', 'plain', false, 'Ana rejected the proposal'],
  ])('marks %s %s from %s', (verb, to, source, icon, tone, ai, text) => {
    const to_value = verb === 'proposal_created' ? 'set_priority' : to;
    const [item] = buildHistory([entry(1, verb, { to_value, data: { proposal_id: 8, source } })], []);
    expect([item.kind, item.icon, item.tone, item.ai, item.text, item.proposal]).toEqual([
      'proposal', icon, tone, ai, text, 8,
    ]);
  });

  it.each([
    ['stage_changed', 'board'],
    ['created', 'plus'],
    ['assigned', 'dot'],
  ])('marks the change %s with %s', (verb, icon) => {
    expect(buildHistory([entry(1, verb)], [])[0]).toMatchObject({ kind: 'change', icon, tone: 'plain' });
  });
});
