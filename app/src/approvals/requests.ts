// Approval requests as the approvals service sends them, and what the inbox and its feed say.
import { wholeCountOf, type JsonObject } from '../lib';

export interface ApprovalImpact {
  level?: unknown;
  reversible?: unknown;
  targets?: unknown;
  risks?: unknown;
  blast_radius?: unknown;
}

export interface ApprovalChoice {
  id: string;
  label?: unknown;
  effect?: unknown;
  [member: string]: unknown;
}

/** The members the views read; the service's other members travel along unread. */
export interface ApprovalRequest {
  id: string;
  title?: unknown;
  summary?: unknown;
  source_name?: unknown;
  source?: unknown;
  source_ref?: unknown;
  kind?: unknown;
  created_at?: unknown;
  expires_at?: unknown;
  status?: unknown;
  content_hash?: unknown;
  impact?: unknown;
  context?: unknown;
  facts?: unknown;
  command?: unknown;
  diff?: unknown;
  detail?: unknown;
  choices?: unknown;
}

/** The poll period of the feed while the window is visible. */
export const approvalsPollMs = 10000;

/** Feed events that change what the inbox lists. */
export const inboxEventKinds: readonly string[] = ['created', 'decided', 'expired', 'withdrawn'];

export function feedTouchesInbox(events: readonly unknown[]): boolean {
  return events.some((event) => {
    const kind = (event as { kind?: unknown } | null)?.kind;
    return typeof kind === 'string' && inboxEventKinds.includes(kind);
  });
}

const createdAtOf = (request: ApprovalRequest) => (typeof request.created_at === 'string' ? request.created_at : '');

/** The requests still waiting, newest first; those without a creation time last. */
export function pendingNewestFirst(requests: readonly ApprovalRequest[]): ApprovalRequest[] {
  return requests
    .filter((request) => request.status === 'pending')
    .sort((a, b) => {
      const [x, y] = [createdAtOf(a), createdAtOf(b)];
      return x < y ? 1 : x > y ? -1 : 0;
    });
}

/** A member of a reply object, or undefined. */
export function memberOf(reply: unknown, name: string): unknown {
  return reply !== null && typeof reply === 'object' ? (reply as JsonObject)[name] : undefined;
}

/** A request the native side could not read, listed with what is wrong with it. */
export interface UnreadableRequest {
  /** The request's id when one could be found. */
  id: string | null;
  reason: string;
}

/** The requests of an inbox reply that could not be read; an entry without a reason text is left out. */
export function unreadableOf(reply: unknown): UnreadableRequest[] {
  const unreadable = memberOf(reply, 'unreadable');
  if (!Array.isArray(unreadable)) return [];
  return unreadable.flatMap((entry) => {
    const reason = memberOf(entry, 'reason');
    const id = memberOf(entry, 'id');
    return typeof reason === 'string' ? [{ id: typeof id === 'string' ? id : null, reason }] : [];
  });
}

/** The requests of an inbox reply, as a list of objects with an id. */
export function requestsOf(reply: unknown): ApprovalRequest[] {
  const requests = memberOf(reply, 'requests');
  if (!Array.isArray(requests)) return [];
  return requests.filter((r): r is ApprovalRequest => r !== null && typeof r === 'object' && typeof r.id === 'string');
}

/** The events of a feed reply. */
export function eventsOf(reply: unknown): unknown[] {
  const events = memberOf(reply, 'events');
  return Array.isArray(events) ? events : [];
}

/** The cursor of an inbox or feed reply, when it is a whole number that yeslane_feed takes back. */
export function cursorOf(reply: unknown): number | null {
  return wholeCountOf(memberOf(reply, 'cursor'));
}
