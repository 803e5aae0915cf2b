// To be built: the suggestion model and queue, the suggestions view, and the AI jobs.
// The members others use are fixed here; the rest may change with the build.
import type { ComponentChildren } from 'preact';
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { JsonObject } from '../lib';
import type { Ticket } from '../tickets';

export interface Proposal {
  id: number;
  task: number | null;
  task_key?: string | null;
  kind: string;
  payload: JsonObject;
  rationale?: string | null;
  created_at?: string;
  [member: string]: unknown;
}

export type DuplicateScope = 'program' | 'project';

export interface SuggestValue {
  list: Proposal[] | null;
  count: number;
  loading: boolean;
  reload: () => Promise<void>;
  /** The ticket's proposals; without a state, its pending ones. */
  forTicket: (ticketId: number, state?: string) => Proposal[];
  acceptAll: (proposals: readonly Proposal[], label: string) => Promise<void>;
  requestGroom: (ticketIds: readonly number[], what: string) => void;
  requestDuplicates: (scope: DuplicateScope, id: number, name: string) => void;
  /** The ids selected in a project's ticket list. */
  selection: readonly number[];
  setSelection: (ids: readonly number[]) => void;
  [member: string]: unknown;
}

export const SuggestCtx = createContext<SuggestValue | null>(null);

export function useSuggest(): SuggestValue {
  const value = useContext(SuggestCtx);
  if (!value) throw new Error('useSuggest outside SuggestProvider');
  return value;
}

const idle: SuggestValue = {
  list: null,
  count: 0,
  loading: false,
  reload: async () => {},
  forTicket: () => [],
  acceptAll: async () => {},
  requestGroom: () => {},
  requestDuplicates: () => {},
  selection: [],
  setSelection: () => {},
};

export function SuggestProvider({ children }: { children: ComponentChildren }) {
  return <SuggestCtx.Provider value={idle}>{children}</SuggestCtx.Provider>;
}

/** The label of a proposal's kind, as the views name it. */
export function kindLabel(kind: string): string {
  return kind;
}

export function SuggestionsView(_props: { task?: number }) {
  return null;
}

export function GroomButton(_props: { t: Ticket }) {
  return null;
}

export function FindDuplicatesButton(_props: { scope: DuplicateScope; id: number; name: string }) {
  return null;
}

export function AiAskDialog() {
  return null;
}
export function AiProgress() {
  return null;
}
export function AiShortcuts() {
  return null;
}
export function AiUsageCard() {
  return null;
}
