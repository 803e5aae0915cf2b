// Activity entries of a ticket, and the sentences they read as.
import { formatDate } from '../format';
import type { JsonObject } from '../lib';

export interface ActivityEntry {
  id: number;
  created_at?: string;
  verb: string;
  actor_name?: string | null;
  from_value?: unknown;
  to_value?: unknown;
  summary?: string | null;
  data?: JsonObject | null;
}

export interface Comment {
  id: number;
  created_at?: string;
  author_name?: string | null;
  body?: string;
}

const workWords: Record<string, string> = {
  work_started: 'Work started',
  work_waiting: 'Work waiting for a person',
  work_resumed: 'Work resumed',
  work_done: 'Work done',
  work_failed: 'Work failed',
  work_cancelled: 'Work cancelled',
};

const pullRequestWords: Record<string, string> = {
  code_pr_opened: 'opened',
  code_pr_merged: 'merged',
  code_pr_closed: 'closed',
};

/** A value of the entry as text; "" when absent. */
export function valueText(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

function spaced(text: string): string {
  return text.replaceAll('_', ' ');
}

/** The data member when it is a non-empty text. */
function dataText(entry: ActivityEntry, name: string): string {
  const value = entry.data?.[name];
  return typeof value === 'string' ? value : '';
}

function workText(entry: ActivityEntry): string {
  const desk = dataText(entry, 'desk');
  const agent = dataText(entry, 'agent');
  return workWords[entry.verb] + (desk ? ` on ${desk}` : '') + (agent ? ` · ${agent}` : '');
}

function codeText(entry: ActivityEntry): string {
  const repo = dataText(entry, 'repo');
  const title = dataText(entry, 'title');
  const author = dataText(entry, 'author');
  const ref = valueText(entry.data?.ref);
  const inRepo = repo ? ` in ${repo}` : '';
  const about = (title ? `: ${title}` : '') + (author ? ` (${author})` : '');
  if (entry.verb === 'code_commit') return `Commit ${Array.from(ref).slice(0, 7).join('')}${inRepo}${about}`;
  if (entry.verb === 'code_branch') {
    return `Branch ${ref}${inRepo}` + (valueText(entry.to_value) === 'deleted' ? ' deleted' : '');
  }
  return `Pull request #${ref} ${pullRequestWords[entry.verb]}${inRepo}${about}`;
}

function isCodeVerb(verb: string): boolean {
  return verb === 'code_commit' || verb === 'code_branch' || verb in pullRequestWords;
}

/** The sentence of an activity entry. */
export function activityText(entry: ActivityEntry): string {
  const actor = entry.actor_name || 'Someone';
  const from = valueText(entry.from_value);
  const to = valueText(entry.to_value);
  if (Object.hasOwn(workWords, entry.verb)) return workText(entry);
  if (isCodeVerb(entry.verb)) return codeText(entry);
  switch (entry.verb) {
    case 'created':
      return `${actor} created the ticket`;
    case 'stage_changed':
      return from && from !== to ? `${actor} moved it from ${from} to ${to}` : `${actor} moved it to ${to}`;
    case 'assigned':
      return `${actor} gave it to ${to}`;
    case 'unassigned':
      return `${actor} took it off ${from || 'its assignee'}`;
    case 'due_changed':
      return to ? `${actor} set it due ${formatDate(to)}` : `${actor} removed the due date`;
    case 'priority_changed':
      return `${actor} changed the priority from P${from} to P${to}`;
    case 'renamed':
      return `${actor} renamed it (was "${from}")`;
    case 'trashed':
      return `${actor} put it in the trash`;
    case 'restored':
      return `${actor} took it out of the trash`;
    case 'commented':
      return `${actor} commented`;
    case 'mentioned':
      return `${actor} mentioned ${to}`;
    case 'proposal_created':
      return `${actor} proposed: ${spaced(to || 'a change')}`;
    case 'proposal_decided':
      return `${actor} ${to || 'decided'} the proposal`;
    default:
      return `${actor}: ${spaced(entry.verb)}`;
  }
}
