import { describe, expect, it } from 'vitest';
import { formatDate } from '../format';
import { activityShortText } from './activity';

describe('activityShortText', () => {
  it.each([
    ['created', null, 'created'],
    ['stage_changed', 'Doing', 'moved to Doing'],
    ['stage_changed', '', 'moved'],
    ['assigned', 'Ada', 'given to Ada'],
    ['assigned', null, 'assigned'],
    ['due_changed', '2026-05-01', `due ${formatDate('2026-05-01')}`],
    ['due_changed', null, 'due date removed'],
    ['priority_changed', 2, 'priority P2'],
    ['priority_changed', undefined, 'priority changed'],
    ['commented', null, 'comment'],
    ['mentioned', null, 'mention'],
    ['code_branch', 'deleted', 'branch deleted'],
    ['code_branch', 'main', 'branch'],
    ['code_pr_merged', null, 'pull request merged'],
    ['label_added', 'x', 'label added'],
  ])('%s to %s reads %s', (verb, to, text) => {
    expect(activityShortText(verb, to)).toBe(text);
  });
});
