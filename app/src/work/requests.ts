// Work requests to this desk, read from the service's change feed: which of them this desk
// starts, the texts for those it does not, and its local record of the requests it saw.
import { isRecord, numberOf } from '../lib';
import { addById, readStoredList, textOrEmpty } from './records';
import type { ServerRunRecord } from './runs';
import type { RunChoice } from './runSettings';
import type { SeenRequest, SeenRequestOutcome } from './context';

/** The oldest request a desk still starts. */
export const requestMaxAgeMs = 600_000;
/** After this long untouched, the asker calls a request not picked up. */
export const notPickedUpMs = 45_000;
/** A run that started this much before the request was asked still counts as its run. */
const runLeadMs = 5000;
const maxKeyChars = 64;

const maxSeenRequests = 30;

export interface Requester {
  id: number;
  name: string;
  email: string;
}

export interface WorkRequest {
  id: number;
  task: number;
  project: number | null;
  desk: string;
  agent: string;
  folder: string;
  model: string;
  effort: string;
  reliance: number | null;
  /** Who asked; null when the event names nobody. */
  by: number | null;
  at: string | null;
  shared: boolean;
  deskOwner: number | null;
  requester: Requester | null;
}

/** A change event of the feed, as far as the desk reads it. */
export interface FeedEvent {
  id?: unknown;
  verb?: unknown;
  task?: unknown;
  project?: unknown;
  actor?: unknown;
  to_value?: unknown;
  at?: unknown;
  data?: unknown;
}

export type Decision<Why extends string> = { act: true } | { act: false; why: Why };

export type RequestWhy = 'seen' | 'other-desk' | 'signed-out' | 'other-person' | 'not-offered' | 'turned-off' | 'stale';

export interface RequestContext {
  /** Settings desk_label; empty when unset. */
  desk: string;
  /** Settings accept_work_requests. */
  accepts: boolean;
  /** Settings share_desk_with_org. */
  shared: boolean;
  meId: number | null;
  now: number;
  seen: ReadonlySet<number>;
}

/** The person who asked, as the event's data names them; only when it is the asker. */
function requesterOf(value: unknown, by: number | null): Requester | null {
  if (!isRecord(value) || by === null || value.id !== by) return null;
  return { id: by, name: textOrEmpty(value.name), email: textOrEmpty(value.email) };
}

function relianceOf(value: unknown): number | null {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 5 ? (value as number) : null;
}

/** The asker named in the data must be the one who acted. */
export function contradictsActor(data: Record<string, unknown>, actor: unknown): boolean {
  return typeof data.requested_by === 'number' && actor !== null && actor !== undefined && data.requested_by !== actor;
}

export function parseWorkRequest(event: FeedEvent): WorkRequest | null {
  if (event?.verb !== 'work_requested' || typeof event.id !== 'number' || typeof event.task !== 'number') return null;
  const data = isRecord(event.data) ? event.data : {};
  const desk = textOrEmpty(data.desk) || textOrEmpty(event.to_value);
  if (desk === '' || contradictsActor(data, event.actor)) return null;
  const by = numberOf(event.actor) ?? numberOf(data.requested_by);
  return {
    id: event.id,
    task: event.task,
    project: numberOf(event.project),
    desk,
    agent: textOrEmpty(data.agent),
    folder: textOrEmpty(data.folder),
    model: textOrEmpty(data.model),
    effort: textOrEmpty(data.effort),
    reliance: relianceOf(data.reliance),
    by,
    at: typeof event.at === 'string' ? event.at : null,
    shared: data.shared === true,
    deskOwner: numberOf(data.desk_owner),
    requester: requesterOf(data.requester, by),
  };
}

export function requestRunChoice(request: WorkRequest): RunChoice {
  return {
    agent: request.agent || null,
    reliance: request.reliance,
    model: request.model || null,
    effort: request.effort || null,
  };
}

/** Asked by a colleague through my desk, offered to the organisation. */
export function isSharedRequest(request: WorkRequest, meId: number | null): boolean {
  return (
    meId !== null &&
    request.shared &&
    request.deskOwner === meId &&
    request.by !== null &&
    request.by !== meId &&
    request.requester !== null
  );
}

export function requestDecision(request: WorkRequest, context: RequestContext): Decision<RequestWhy> {
  if (context.seen.has(request.id)) return { act: false, why: 'seen' };
  if (request.desk.trim() !== context.desk.trim()) return { act: false, why: 'other-desk' };
  if (context.meId === null) return { act: false, why: 'signed-out' };
  if (request.by === null || request.by !== context.meId) {
    if (!isSharedRequest(request, context.meId)) return { act: false, why: 'other-person' };
    if (!context.shared) return { act: false, why: 'not-offered' };
  }
  if (!context.accepts) return { act: false, why: 'turned-off' };
  const askedAt = request.at === null ? NaN : Date.parse(request.at);
  if (!Number.isFinite(askedAt) || context.now - askedAt > requestMaxAgeMs) return { act: false, why: 'stale' };
  return { act: true };
}

/** The reasons that are recorded and told back to the asker. */
export function isToldReason(why: RequestWhy): boolean {
  return why === 'turned-off' || why === 'stale' || why === 'not-offered';
}

export const requestSkipTexts: Readonly<Record<RequestWhy, string>> = {
  'other-desk': 'for another desk',
  'other-person': 'from someone else, so ignored',
  'not-offered': 'from someone in the organization, but this desk is no longer offered to it',
  'turned-off': '“Accept work requests from my phone” is off here',
  stale: 'asked more than 10 minutes before this desk saw it, so not started',
  seen: 'already handled',
  'signed-out': 'not signed in',
};

/** The reason the asker reads with the state "failed"; null for reasons never told. */
export function requestRefusalText(why: RequestWhy, desk: string): string | null {
  switch (why) {
    case 'turned-off':
      return `“Accept work requests from my phone” is off on ${desk}. Switch it on in Brindlewick Desktop's Settings there, then ask again.`;
    case 'stale':
      return `${desk} saw this request more than 10 minutes after it was asked, so it did not start it. Ask again.`;
    case 'not-offered':
      return `${desk} is no longer offered to everyone in the organization, so it did not start this. Ask its maintainer, or choose another desk.`;
    default:
      return null;
  }
}

export function addSeenRequest(list: readonly SeenRequest[], entry: SeenRequest): SeenRequest[] {
  return addById(list, entry, maxSeenRequests);
}

const outcomes: readonly SeenRequestOutcome[] = ['starting', 'started', 'skipped', 'failed'];

export function readSeenRequests(text: string | null | undefined): SeenRequest[] {
  return readStoredList<SeenRequest>(
    text,
    (entry) =>
      typeof entry.id === 'number' && typeof entry.task === 'number' && outcomes.includes(entry.outcome as SeenRequestOutcome),
    maxSeenRequests,
  );
}

/** An idempotency key of a person's write: "<kind>-<id>-<time>-<random>", in base 36, at most 64 characters. */
export function idempotencyKey(kind: string, id: number, now: number, random: number): string {
  return `${kind}-${id}-${now.toString(36)}-${Math.floor(random * 1e9).toString(36)}`.slice(0, maxKeyChars);
}

export function phoneRequestKey(ticketId: number, now: number, random: number): string {
  return idempotencyKey('phone', ticketId, now, random);
}

/** The run of the ticket on that desk that answers the request: the last one started since it was asked. */
export function runForRequest<R extends ServerRunRecord>(desk: string, askedAt: string | null, runs: readonly R[]): R | null {
  const asked = Date.parse(askedAt ?? '');
  const startedAt = (run: R) => run.started_at ?? '';
  const candidates = runs.filter(
    (run) => run.desk === desk && (!Number.isFinite(asked) || Date.parse(startedAt(run)) >= asked - runLeadMs),
  );
  candidates.sort((a, b) => (startedAt(a) < startedAt(b) ? 1 : startedAt(a) > startedAt(b) ? -1 : 0));
  return candidates[0] ?? null;
}

export type RequestProgress =
  | { kind: 'running' | 'waiting'; desk: string; agent: string }
  | { kind: 'done'; desk: string; summary: string }
  | { kind: 'failed' | 'not-started'; desk: string; why: string }
  | { kind: 'cancelled' | 'asked' | 'withdrawn' | 'starting' | 'not-picked-up'; desk: string };

/** A request as the service reports its state. */
export interface RequestState {
  state?: unknown;
  reason?: unknown;
}

/** What the asker sees of a request: its run when one started, else the request's state. */
export function requestProgress(
  desk: string,
  askedAt: string | null,
  runs: readonly ServerRunRecord[],
  state: RequestState | null,
  now: number,
): RequestProgress {
  const run = runForRequest(desk, askedAt, runs);
  if (run) {
    switch (run.status) {
      case 'running':
      case 'waiting':
        return { kind: run.status, desk, agent: run.agent ?? '' };
      case 'done':
        return { kind: 'done', desk, summary: run.summary ?? '' };
      case 'failed':
        return { kind: 'failed', desk, why: run.summary ?? '' };
      case 'cancelled':
        return { kind: 'cancelled', desk };
      default:
        return { kind: 'asked', desk };
    }
  }
  switch (state?.state) {
    case 'cancelled':
      return { kind: 'withdrawn', desk };
    case 'failed':
      return { kind: 'not-started', desk, why: textOrEmpty(state.reason) || `${desk} did not say why.` };
    case 'seen':
    case 'started':
      return { kind: 'starting', desk };
    default: {
      const asked = Date.parse(askedAt ?? '');
      return { kind: Number.isFinite(asked) && now - asked > notPickedUpMs ? 'not-picked-up' : 'asked', desk };
    }
  }
}

const finalKinds: readonly RequestProgress['kind'][] = ['done', 'failed', 'cancelled', 'not-started', 'withdrawn'];
const pendingKinds: readonly RequestProgress['kind'][] = ['asked', 'not-picked-up', 'starting'];

/** Nothing more will happen to the request. */
export const isFinalProgress = (kind: RequestProgress['kind']) => finalKinds.includes(kind);
/** No run answers the request yet. */
export const isPendingProgress = (kind: RequestProgress['kind']) => pendingKinds.includes(kind);
