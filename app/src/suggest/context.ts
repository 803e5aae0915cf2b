// What the suggestion provider offers every view.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { JsonObject } from '../lib';
import type { Ticket } from '../tickets';
import type { AiAsk, AiJob, AiUsage, DuplicateScope } from './aiText';
import type { EditDrafts } from './editDrafts';
import type { Proposal } from './proposals';

/** What happened to a card the person acted on; a card without a state is untouched. */
export type CardState =
  | { kind: 'accepting' }
  | { kind: 'accepted'; at: number; revertible: boolean }
  | { kind: 'stale'; message: string }
  /** edits: what the failed accept sent, for its retry to send again. */
  | { kind: 'failed'; message: string; retry: boolean; edits?: JsonObject | null };

export interface AskState {
  ask: AiAsk;
  checking: boolean;
  starting: boolean;
  /** Empty when not blocked. */
  blocked: string;
  error: string;
}

export interface JobEntry {
  id: number;
  ask: AiAsk;
  job: AiJob | null;
}

export interface SuggestValue extends EditDrafts {
  list: Proposal[] | null;
  /** 0 until read. */
  count: number;
  loading: boolean;
  error: string;
  offline: boolean;
  unsupported: boolean;
  reload: () => Promise<void>;
  states: Readonly<Record<number, CardState>>;
  cards: Proposal[];
  /** The ticket's cards that are not accepted. */
  forTicket: (ticketId: number) => Proposal[];
  /** Accepts with the edits and raises the toast of the outcome. */
  accept: (proposal: Proposal, edits?: JsonObject | null) => Promise<void>;
  /** Accepts those not being edited, one after the other, and says what it left out. */
  acceptAll: (proposals: readonly Proposal[], label: string) => Promise<void>;
  drop: (proposal: Proposal) => void;
  revert: (ids: readonly number[]) => Promise<void>;
  /** Sends every pending drop now; settles once each is answered. */
  flushDrops: () => Promise<void>;
  ticket: (id: number) => Ticket | null;
  projectOf: (ticketId: number) => number | null;
  dismiss: (id: number) => void;
  ask: AskState | null;
  requestGroom: (ticketIds: readonly number[], what: string) => void;
  requestDuplicates: (scope: DuplicateScope, id: number, name: string) => void;
  confirmAsk: () => void;
  cancelAsk: () => void;
  rerun: (proposal: Proposal) => void;
  jobs: JobEntry[];
  usage: AiUsage | null;
  usageError: string;
  refreshUsage: () => Promise<AiUsage>;
  /** The ids selected in a project's ticket list. */
  selection: readonly number[];
  setSelection: (ids: readonly number[]) => void;
  /** How a job's "Review" opens the suggestions view; set from inside the navigation. */
  setReviewer: (review: (task?: number) => void) => void;
}

export const SuggestCtx = createContext<SuggestValue | null>(null);

export function useSuggest(): SuggestValue {
  const value = useContext(SuggestCtx);
  if (!value) throw new Error('useSuggest outside SuggestProvider');
  return value;
}
