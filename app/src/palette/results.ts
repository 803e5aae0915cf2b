// The palette's result rows in find mode, and what it says when there are none.
import { errorStatus, errorText } from '../errors';
import { findMatches, keyPrefixMatches, type Program, type Project, type Ticket, type TicketRef } from '../tickets';
import { ticketPrefix } from './ticketFields';

/** A commit found by its sha in a linked repository. */
export interface PaletteCommit {
  repo: string;
  hash: string;
  short?: string;
  subject?: string;
  author?: string;
  date?: string;
}

export type ResultRow =
  | { kind: 'ticket'; ticket: Ticket }
  | { kind: 'program'; program: Program }
  | { kind: 'project'; project: Project; program: Program };

/** A row of find mode: the commits found come first. */
export type PaletteRow = { kind: 'commit'; commit: PaletteCommit } | ResultRow;

/** Local ranking stops here. */
export const resultLimit = 40;

/** One ticket per id: a later copy replaces the data of an earlier one in the earlier one's place. */
export function gatherCandidates(...lists: (readonly Ticket[])[]): Ticket[] {
  const byId = new Map<number, Ticket>();
  for (const list of lists) for (const ticket of list) byId.set(ticket.id, ticket);
  return [...byId.values()];
}

export interface ResultInput {
  query: string;
  candidates: readonly Ticket[];
  programs: readonly Program[];
  /** The ticket the query names, by key, number or branch. */
  ref: TicketRef | null;
}

/**
 * The ticket the query names goes first, once; then the ranked matches. Its prefix may be its
 * program's key: the ranking alone, which reads only the ticket's own key, would drop a ticket
 * without a key that the look-up found.
 */
export function resultRows({ query, candidates, programs, ref }: ResultInput): ResultRow[] {
  const matches = findMatches(query, candidates, programs, resultLimit);
  const named = ref ? candidates.find((t) => t.id === ref.number && keyPrefixMatches(ref, ticketPrefix(t))) : undefined;
  if (!named) return matches;
  const others = matches.filter((m) => !(m.kind === 'ticket' && m.id === named.id));
  return [{ kind: 'ticket', ticket: named }, ...others];
}

export function noTicketText(ref: TicketRef): string {
  return ref.prefix ? `No ticket ${ref.prefix}-${ref.number}.` : `No ticket #${ref.number}.`;
}

/** Why looking a ticket up by its key found nothing. */
export function lookUpFailureText(ref: TicketRef, failure: unknown): string {
  return errorStatus(failure) === 404 ? noTicketText(ref) : errorText(failure);
}

/** The line shown in find mode when a query found nothing. */
export function nothingFoundText(lookUpMessage: string, ref: TicketRef | null): string {
  if (lookUpMessage) return lookUpMessage;
  return ref ? noTicketText(ref) : 'Nothing matches.';
}
