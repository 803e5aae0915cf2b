// A ticket's code references grouped by repository, and the texts of the section's head.
import type { CodeRef } from '../git';
import type { CodeSummary, TicketCode } from './types';

export interface RefGroup {
  repo: string;
  refs: CodeRef[];
}

function timeOf(ref: CodeRef): number {
  const time = Date.parse(ref.at ?? '');
  return Number.isNaN(time) ? -Infinity : time;
}

function newerFirst(a: CodeRef, b: CodeRef): number {
  return timeOf(b) - timeOf(a) || b.id - a.id;
}

/** Each group newest first; groups by their newest reference; empty groups left out. */
export function groupRefs(code: TicketCode | null): RefGroup[] {
  return (code?.repos ?? [])
    .map((group) => ({ repo: group.repo, refs: [...(group.refs ?? [])].sort(newerFirst) }))
    .filter((group) => group.refs.length > 0)
    .sort((a, b) => newerFirst(a.refs[0], b.refs[0]));
}

function counted(n: number | undefined, one: string, many: string): string | null {
  if (!n) return null;
  return `${n} ${n === 1 ? one : many}`;
}

export function summaryText(summary: CodeSummary | null | undefined): string {
  return [
    counted(summary?.commits, 'commit', 'commits'),
    counted(summary?.branches, 'branch', 'branches'),
    counted(summary?.prs_open, 'open PR', 'open PRs'),
  ]
    .filter(Boolean)
    .join(' · ');
}

/** A branch is behind its tip when the tip is more than this much newer than what the service read. */
export const staleAfterMs = 60_000;
/** Only the first groups have their branch tip read. */
export const tipGroups = 3;

/** The first branch of the group that is not deleted. */
export function liveBranchOf(group: RefGroup): CodeRef | undefined {
  return group.refs.find((ref) => ref.kind === 'branch' && ref.state !== 'deleted');
}

/** "as of 14:05" today, else "as of Mar 3 14:05". */
export function asOfText(time: string, now: Date = new Date()): string {
  const at = new Date(time);
  const clock = at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  if (at.toDateString() === now.toDateString()) return `as of ${clock}`;
  return `as of ${at.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })} ${clock}`;
}
