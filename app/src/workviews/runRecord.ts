// The rules for a run on record at the service: who may stop it, the reason a stop leaves, the
// restart and ask bodies, the idempotency keys, the stale note, and the texts of refused calls.
import type { WorkRequestOptions } from '../api';
import { detailText, errorStatus, errorText, isCommandError } from '../errors';
import { charCount } from '../lib';
import { idempotencyKey, type RunChoice, type ServerRunRecord } from '../work';

/** The longest reason a cancel or restart leaves on the run. */
export const reasonMaxChars = 300;

const hourMs = 3_600_000;

export function canStopRun(run: ServerRunRecord, meId: number | null, isManager: boolean): boolean {
  if (run.status !== 'running' && run.status !== 'waiting') return false;
  if (isManager) return true;
  return meId !== null && (run.started_by === meId || run.requested_by?.id === meId);
}

export function reasonProblem(text: string): string | null {
  const reason = text.trim();
  if (reason === '') return 'Give a reason in one line: it is kept on the run.';
  if (/[\r\n]/.test(reason)) return 'The reason is one line.';
  const length = charCount(reason);
  if (length > reasonMaxChars) return `The reason is at most ${reasonMaxChars} characters; this one is ${length}.`;
  return null;
}

export function restartKey(workId: number, now = Date.now(), random = Math.random()): string {
  return idempotencyKey('restart', workId, now, random);
}

export interface RestartInput {
  desk: { name: string; id: number; byId: boolean };
  folder: string;
  choice: RunChoice;
  reason: string;
  key: string;
}

/** The run settings a desk is asked to start with; the service takes the reliance stop as a number. */
function askedRun(choice: RunChoice) {
  return {
    agent: choice.agent ?? '',
    reliance: typeof choice.reliance === 'number' ? choice.reliance : null,
    model: choice.model ?? '',
    effort: choice.effort ?? '',
  };
}

export function restartBody({ desk, folder, choice, reason, key }: RestartInput): Record<string, unknown> {
  return {
    desk: desk.name,
    ...(desk.byId ? { desk_id: desk.id } : {}),
    summary: reason.trim(),
    key,
    ...askedRun(choice),
    ...(folder ? { folder } : {}),
  };
}

/** The options of a phone's work request to the desk. */
export function askOptions({ desk, folder, choice, key }: Omit<RestartInput, 'reason'>): WorkRequestOptions {
  return { key, ...askedRun(choice), folder: folder || undefined, deskId: desk.byId ? desk.id : undefined };
}

export function staleNote(run: ServerRunRecord, now = Date.now()): string | null {
  if (run.stale !== true || (run.status !== 'running' && run.status !== 'waiting')) return null;
  const since = Date.parse(run.last_event_at || run.started_at || '');
  if (!Number.isFinite(since)) return 'No news for a long time: it may be stale.';
  const hours = Math.max(1, Math.floor((now - since) / hourMs));
  return hours < 48
    ? `No news for ${hours} h: it may be stale.`
    : `No news for ${Math.floor(hours / 24)} days: it may be stale.`;
}

/** The status and the service's detail of a refused service call; null for any other failure. */
function httpRefusal(error: unknown): { status: number; detail: string } | null {
  if (!isCommandError(error) || error.kind !== 'http') return null;
  return { status: errorStatus(error), detail: detailText(error.detail) };
}

const missingEndpoint = 'No such API endpoint';

export function runActionErrorText(error: unknown, action: 'cancel' | 'restart'): string {
  const refusal = httpRefusal(error);
  if (!refusal) return errorText(error);
  const { status, detail } = refusal;
  switch (status) {
    case 403:
      return action === 'restart'
        ? 'Stopping a run and asking a desk to start it again needs the manage permission in Brindlewick. The person who started it can still cancel it.'
        : 'Only the person who started this run, the person who asked for it, or a manager can cancel it.';
    case 409:
      return detail || 'Brindlewick refused: the run has changed, or the desk does not accept work requests.';
    case 400:
      return detail || 'Brindlewick did not accept that.';
    case 404:
      if (detail.includes(missingEndpoint)) return 'This Brindlewick does not do this yet.';
      return detail || 'The run is not found any more.';
    default:
      return errorText(error);
  }
}

export function messageErrorText(error: unknown): string {
  const refusal = httpRefusal(error);
  if (!refusal) return errorText(error);
  const { status, detail } = refusal;
  switch (status) {
    case 403:
      return 'Sending a message needs the manage permission in Brindlewick, or a personal key that has it.';
    case 409:
      return (
        detail ||
        'Brindlewick refused: only the person who started the run can write to it, and only while its desk accepts requests.'
      );
    case 404:
      if (detail.includes(missingEndpoint)) return 'This Brindlewick does not take messages yet.';
      return detail || 'The run is not on record any more.';
    default:
      return detail || errorText(error);
  }
}

/** A 4xx answer means the service decided: the next attempt is a new request with a new key. */
export function keepsKey(error: unknown): boolean {
  const status = errorStatus(error);
  return status < 400 || status >= 500;
}

export interface RunMessage {
  id: number;
  text: string;
  state: string;
  reason?: string | null;
  desk: string;
  sent_at?: string | null;
}
