// The short label of a change, as the home page's list of recent changes shows it.
import { formatDate } from '../format';

const withValue: Record<string, [(to: string) => string, string]> = {
  stage_changed: [(to) => `moved to ${to}`, 'moved'],
  assigned: [(to) => `given to ${to}`, 'assigned'],
  due_changed: [(to) => `due ${formatDate(to)}`, 'due date removed'],
  priority_changed: [(to) => `priority P${to}`, 'priority changed'],
};

const fixed: Record<string, string> = {
  created: 'created',
  unassigned: 'unassigned',
  renamed: 'renamed',
  trashed: 'trashed',
  restored: 'restored',
  commented: 'comment',
  mentioned: 'mention',
  code_commit: 'commit',
  code_pr_opened: 'pull request opened',
  code_pr_merged: 'pull request merged',
  code_pr_closed: 'pull request closed',
};

export function activityShortText(verb: string, to: unknown): string {
  const value = to === null || to === undefined ? '' : String(to);
  const pair = withValue[verb];
  if (pair) return value ? pair[0](value) : pair[1];
  if (verb === 'code_branch') return value === 'deleted' ? 'branch deleted' : 'branch';
  return fixed[verb] ?? verb.replaceAll('_', ' ');
}
