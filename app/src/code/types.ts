// The Git records the code views read; the page adds the repository to pull requests and commits.
import type { CodeRef } from '../git';

export interface OrgRepo {
  name: string;
  description?: string | null;
  default_branch?: string | null;
  updated?: string | null;
}

export interface PullRequest {
  number: number;
  title?: string;
  description?: string | null;
  author?: string | null;
  head?: string;
  base?: string;
  status?: string;
  is_draft?: boolean;
  created_at?: string;
  repo: string;
}

export interface CommitInfo {
  hash: string;
  short?: string;
  subject?: string;
  body?: string | null;
  author?: string | null;
  date?: string;
  repo: string;
}

export interface TreeEntry {
  name: string;
  type: 'tree' | 'blob' | 'commit';
  size?: number | null;
}

export interface CodeSummary {
  commits?: number;
  branches?: number;
  prs_open?: number;
}

export interface TicketCode {
  repos?: { repo: string; refs?: CodeRef[] }[];
  summary?: CodeSummary;
}

/** A commit offered for linking to a ticket, with the ticket it names (if any). */
export interface CommitToLink {
  repo: string;
  hash: string;
  short: string;
  subject: string;
  anchor: { id: number; key?: string | null } | null;
}

/** The default branch of a link, as the views fall back to it. */
export function defaultBranchOf(link: { default_branch?: string | null } | null | undefined): string {
  return link?.default_branch || 'master';
}
