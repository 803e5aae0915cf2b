// What the code features offer the workspace: diffs, the code dialogs and cached repository lists.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { DiffSource } from '../diff';
import type { RepoLink } from '../git';
import type { CommitToLink } from './types';

export interface ProjectToLink {
  id: number;
  name: string;
}

export interface CodeValue {
  openDiff: (source: DiffSource) => void;
  requestLink: (project: ProjectToLink) => void;
  linkTicket: (commit: CommitToLink) => void;
  /** Goes up by one with every `changed`. */
  version: number;
  /** After a link, unlink or creation: forgets every cached list. */
  changed: () => void;
  /** Every repository linked to a project of the organisation; cached. */
  allRepos: () => Promise<RepoLink[]>;
  /** The repositories linked to the project; cached. */
  reposFor: (projectId: number) => Promise<RepoLink[]>;
}

export const CodeCtx = createContext<CodeValue | null>(null);

export function useCode(): CodeValue {
  const value = useContext(CodeCtx);
  if (!value) throw new Error('useCode outside CodeProvider');
  return value;
}
