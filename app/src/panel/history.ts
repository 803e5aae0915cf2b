// The items of a ticket's history: its activity and its comments on one time line.
import type { IconName } from '../components';
import { numberOf } from '../lib';
import { activityText, valueText, type ActivityEntry, type Comment } from './activity';

export type HistoryKind = 'change' | 'work' | 'proposal' | 'code' | 'comment';
export type HistoryTone = 'plain' | 'running' | 'waiting' | 'done' | 'failed' | 'stale' | 'ai';
export type CodeKind = 'commit' | 'branch' | 'pull_request';

export interface CodeRef {
  kind: CodeKind;
  repo: string;
  ref: string;
}

export interface HistoryItem {
  id: string;
  at: string;
  kind: HistoryKind;
  verb: string;
  text: string;
  icon: IconName;
  tone: HistoryTone;
  who: string | null;
  quote: string | null;
  workSession: number | null;
  proposal: number | null;
  ai: boolean;
  code: CodeRef | null;
}

type Mark = [IconName, HistoryTone];

const codeKinds: readonly string[] = ['commit', 'branch', 'pull_request'];

const workMarks: Record<string, Mark> = {
  work_started: ['play', 'running'],
  work_resumed: ['play', 'running'],
  work_waiting: ['hand', 'waiting'],
  work_done: ['check', 'done'],
  work_failed: ['x', 'failed'],
  work_cancelled: ['x', 'stale'],
};

const codeVerbKinds: Record<string, CodeKind> = {
  code_commit: 'commit',
  code_branch: 'branch',
  code_pr_opened: 'pull_request',
  code_pr_merged: 'pull_request',
  code_pr_closed: 'pull_request',
};

function codeMark(entry: ActivityEntry): Mark {
  switch (entry.verb) {
    case 'code_commit':
      return ['commit', 'plain'];
    case 'code_branch':
      return ['branch', valueText(entry.to_value) === 'deleted' ? 'stale' : 'running'];
    case 'code_pr_opened':
      return ['pr', 'running'];
    case 'code_pr_merged':
      return ['merge', 'done'];
    default:
      return ['x', 'stale'];
  }
}

function decisionMark(decision: string): Mark {
  if (decision === 'accepted') return ['check', 'done'];
  return ['x', decision === 'stale' ? 'stale' : 'plain'];
}

function codeRefOf(entry: ActivityEntry): CodeRef | null {
  const data = entry.data ?? {};
  const kind = typeof data.kind === 'string' ? data.kind : codeVerbKinds[entry.verb];
  const repo = valueText(data.repo);
  const ref = valueText(data.ref);
  if (!repo || !ref || !codeKinds.includes(kind)) return null;
  return { kind: kind as CodeKind, repo, ref };
}

function entryItem(entry: ActivityEntry): HistoryItem {
  const summary = entry.summary?.trim();
  const item: HistoryItem = {
    id: `a${entry.id}`,
    at: entry.created_at ?? '',
    kind: 'change',
    verb: entry.verb,
    text: summary || activityText(entry),
    icon: 'dot',
    tone: 'plain',
    who: null,
    quote: null,
    workSession: null,
    proposal: null,
    ai: false,
    code: null,
  };
  const data = entry.data ?? {};
  if (entry.verb in codeVerbKinds) {
    [item.icon, item.tone] = codeMark(entry);
    return { ...item, kind: 'code', code: codeRefOf(entry) };
  }
  if (entry.verb in workMarks) {
    [item.icon, item.tone] = workMarks[entry.verb];
    return { ...item, kind: 'work', who: entry.actor_name ?? null, workSession: numberOf(data.work_session) };
  }
  if (entry.verb === 'proposal_created' || entry.verb === 'proposal_decided') {
    const created = entry.verb === 'proposal_created';
    [item.icon, item.tone] = created ? ['sparkle', 'ai'] : decisionMark(valueText(entry.to_value));
    const ai = data.source === 'ai';
    const text = created && ai ? `${item.text} (our model)` : item.text;
    return { ...item, kind: 'proposal', text, ai, proposal: numberOf(data.proposal_id) };
  }
  item.icon = entry.verb === 'stage_changed' ? 'board' : entry.verb === 'created' ? 'plus' : 'dot';
  if (entry.verb === 'commented') item.quote = valueText(entry.to_value);
  return item;
}

function commentItem(comment: Comment): HistoryItem {
  return {
    id: `c${comment.id}`,
    at: comment.created_at ?? '',
    kind: 'comment',
    verb: 'commented',
    text: `${comment.author_name || 'Someone'} commented`,
    icon: 'dot',
    tone: 'plain',
    who: null,
    quote: comment.body ?? '',
    workSession: null,
    proposal: null,
    ai: false,
    code: null,
  };
}

export function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The history's items in time order. Once the comments are known they stand for the activity's
 * "commented" entries, so no comment shows twice.
 */
export function buildHistory(activity: readonly ActivityEntry[], comments: readonly Comment[] | null): HistoryItem[] {
  const entries = comments ? activity.filter((entry) => entry.verb !== 'commented') : activity;
  const items = [...entries.map(entryItem), ...(comments ?? []).map(commentItem)];
  return items.sort((a, b) => textOrder(a.at, b.at) || textOrder(a.id, b.id));
}
