// To be built: the code provider, the code tab, the ticket's code section and the diff viewer.
// The members others use are fixed here; the rest may change with the build.
import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { DiffSource } from '../diff';
import type { JsonObject } from '../lib';
import type { Ticket } from '../tickets';

export interface CodeValue {
  openDiff: (source: DiffSource) => void;
  requestLink: (project: { id: number; name: string }) => void;
  /** Every repository linked to a project of the organisation; cached. */
  allRepos: () => Promise<JsonObject[]>;
  /** The repositories linked to the project; cached. */
  reposFor: (projectId: number) => Promise<JsonObject[]>;
  [member: string]: unknown;
}

export const CodeCtx = createContext<CodeValue | null>(null);

export function useCode(): CodeValue {
  const value = useContext(CodeCtx);
  if (!value) throw new Error('useCode outside CodeProvider');
  return value;
}

const idle: CodeValue = {
  openDiff: () => {},
  requestLink: () => {},
  allRepos: async () => [],
  reposFor: async () => [],
};

export function CodeProvider({ children }: { children: ComponentChildren }) {
  return <CodeCtx.Provider value={idle}>{children}</CodeCtx.Provider>;
}

export function ProjectCodeTab(_props: { projectId: number; projectName: string }) {
  return null;
}

export function TicketCodeSection(_props: { t: Ticket }) {
  return null;
}
