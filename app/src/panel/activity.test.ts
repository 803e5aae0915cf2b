import { describe, expect, it } from 'vitest';
import { formatDate } from '../format';
import { activityText, type ActivityEntry } from './activity';

const entry = (verb: string, fields: Partial<ActivityEntry> = {}): ActivityEntry => ({
  id: 1,
  verb,
  actor_name: 'Ana',
  ...fields,
});

describe('activityText', () => {
  it.each<[ActivityEntry, string]>([
    [entry('created', { actor_name: null }), 'Someone created the ticket'],
    [entry('stage_changed', { from_value: 'To do', to_value: 'Doing' }), 'Ana moved it from To do to Doing'],
    [entry('stage_changed', { from_value: 'Doing', to_value: 'Doing' }), 'Ana moved it to Doing'],
    [entry('stage_changed', { to_value: 'Doing' }), 'Ana moved it to Doing'],
    [entry('assigned', { to_value: 'Bo' }), 'Ana gave it to Bo'],
    [entry('unassigned', { from_value: 'Bo' }), 'Ana took it off Bo'],
    [entry('unassigned'), 'Ana took it off its assignee'],
    [entry('due_changed'), 'Ana removed the due date'],
    [entry('priority_changed', { from_value: 3, to_value: 1 }), 'Ana changed the priority from P3 to P1'],
    [entry('renamed', { from_value: 'Old' }), 'Ana renamed it (was "Old")'],
    [entry('trashed'), 'Ana put it in the trash'],
    [entry('restored'), 'Ana took it out of the trash'],
    [entry('commented'), 'Ana commented'],
    [entry('mentioned', { to_value: 'Bo' }), 'Ana mentioned Bo'],
    [entry('proposal_created', { to_value: 'set_priority' }), 'Ana proposed: set priority'],
    [entry('proposal_created'), 'Ana proposed: a change'],
    [entry('proposal_decided', { to_value: 'accepted' }), 'Ana accepted the proposal'],
    [entry('proposal_decided'), 'Ana decided the proposal'],
    [entry('work_started', { data: { desk: 'Attic', agent: 'claude' } }), 'Work started on Attic · claude'],
    [entry('work_waiting', { data: { desk: '' } }), 'Work waiting for a person'],
    [entry('work_cancelled'), 'Work cancelled'],
    [
      entry('code_commit', { data: { ref: 'abcdef123', repo: 'mxv/push', title: 'Fix', author: 'Bo' } }),
      'Commit abcdef1 in mxv/push: Fix (Bo)',
    ],
    [entry('code_branch', { to_value: 'deleted', data: { ref: 'zex-7' } }), 'Branch zex-7 deleted'],
    [entry('code_pr_merged', { data: { ref: 12, repo: 'mxv/push' } }), 'Pull request #12 merged in mxv/push'],
    [entry('label_added'), 'Ana: label added'],
  ])('%j', (e, text) => {
    expect(activityText(e)).toBe(text);
  });

  it('names the due day as a medium date', () => {
    expect(activityText(entry('due_changed', { to_value: '2026-11-30' }))).toBe(`Ana set it due ${formatDate('2026-11-30')}`);
  });
});
