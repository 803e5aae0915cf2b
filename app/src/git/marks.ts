// The marks shown for pull requests and code references, and counts of commits ahead.

export type MarkTone = 'running' | 'done' | 'stale' | 'plain';

export interface Mark {
  icon: string;
  label: string;
  tone: MarkTone;
}

export function pullStateMark(state: string | null | undefined, draft?: boolean | null): Mark {
  if (state === 'open') return draft ? { icon: 'pr', label: 'Draft', tone: 'stale' } : { icon: 'pr', label: 'Open', tone: 'running' };
  if (state === 'merged') return { icon: 'merge', label: 'Merged', tone: 'done' };
  if (state === 'closed') return { icon: 'x', label: 'Closed', tone: 'stale' };
  return { icon: 'pr', label: state || 'Unknown', tone: 'plain' };
}

export type CodeRefKind = 'commit' | 'branch' | 'pull_request';

/** A reference to code that names a ticket. */
export interface CodeRef {
  id: number;
  kind: CodeRefKind;
  ref: string;
  state?: string | null;
  title?: string | null;
  at?: string | null;
  author?: string | null;
}

export function codeRefMark(ref: Pick<CodeRef, 'kind' | 'state'>): Mark {
  if (ref.kind === 'pull_request') return pullStateMark(ref.state);
  if (ref.kind === 'branch') {
    return ref.state === 'deleted'
      ? { icon: 'branch', label: 'Deleted', tone: 'stale' }
      : { icon: 'branch', label: 'Active', tone: 'running' };
  }
  return { icon: 'commit', label: 'Commit', tone: 'plain' };
}

export function aheadText(count: number, base: string): string {
  if (count <= 0) return `Nothing ahead of ${base}`;
  return `${count} ${count === 1 ? 'commit' : 'commits'} ahead of ${base}`;
}
