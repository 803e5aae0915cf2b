// The sentences the page shows for failed calls, and what callers ask of a failure.
import { isRecord } from '../lib';

export type ApiErrorKind = 'refused' | 'auth' | 'network' | 'reply' | 'app' | 'http';

/** The failure of the commands that call the backlog service or its web application. */
export interface ApiError {
  kind: ApiErrorKind;
  status: number;
  message: string;
  detail?: unknown;
}

/** A command's error object: an ApiError, or a TKH error, which has no status. */
export interface CommandError {
  kind: unknown;
  message: unknown;
  status?: unknown;
  detail?: unknown;
}

/** The sentence for a failure that says nothing of its own. */
export const fallbackText = 'Something went wrong.';

/** The host of the service's web application, which failure texts name. */
export const webAppHost = 'brindle.fenwharf.cloud';

export function isCommandError(value: unknown): value is CommandError {
  return typeof value === 'object' && value !== null && 'kind' in value && 'message' in value;
}

/** The text of any failure; undefined when the value has no JSON text. */
export function errorMessage(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if (isCommandError(value) || value instanceof Error) return String(value.message);
  return JSON.stringify(value);
}

const statusInText = /(?<![\p{L}\p{N}_])[45]\d\d(?![\p{L}\p{N}_])/u;

/** The HTTP status a failure carries; 0 when there is none. */
export function errorStatus(value: unknown): number {
  if (isCommandError(value)) return typeof value.status === 'number' ? value.status : 0;
  const found = statusInText.exec(errorMessage(value) ?? '');
  return found ? Number(found[0]) : 0;
}

/** The service's JSON error body as one line. */
export function detailText(detail: unknown): string {
  if (detail === null || detail === undefined) return '';
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail)) return detail.map(detailText).filter((text) => text !== '').join(' ');
  if (isRecord(detail)) {
    const entries = Object.entries(detail);
    if (entries.length === 1 && entries[0][0] === 'detail' && typeof entries[0][1] === 'string') return entries[0][1];
    return entries
      .map(([name, value]) =>
        name === 'detail' || name === 'non_field_errors' ? detailText(value) : `${name}: ${detailText(value)}`,
      )
      .join('; ');
  }
  return String(detail);
}

function containsWords(text: string, words: string): boolean {
  return text.toLowerCase().includes(words);
}

function authText(message: string): string {
  if (containsWords(message, 'sign-in for this organisation expired')) {
    return 'Your sign-in for this organisation expired. Sign in again.';
  }
  if (containsWords(message, 'not signed in')) return "You're not signed in.";
  return `Your sign-in needs attention: ${message}`;
}

function httpText(status: number, detail: string, message: string): string {
  if (status === 400) return detail ? `Brindlewick didn't accept that: ${detail}` : "Brindlewick didn't accept that.";
  if (status === 401) return 'Brindlewick no longer accepts this sign-in. Sign in again.';
  if (status === 403) return "Your sign-in isn't allowed to do that. A read-only key can look but not change.";
  if (status === 404) return 'Not found. It may have been deleted, or it is not in your organisation.';
  if (status >= 500) return `Brindlewick had a problem (${status}). Try again in a moment.`;
  return detail ? `Brindlewick said ${status}: ${detail}` : message || fallbackText;
}

/** The one sentence to show for a failure. */
export function errorText(value: unknown): string {
  if (!isCommandError(value)) return errorMessage(value) || fallbackText;
  const message = String(value.message);
  switch (value.kind) {
    case 'refused':
      return `This app doesn't make that request (${message}).`;
    case 'auth':
      return authText(message);
    case 'network':
      return "Can't reach Brindlewick. Check the connection; the app keeps trying.";
    case 'reply':
      return 'Brindlewick sent an answer this app could not read.';
    case 'http':
      return httpText(errorStatus(value), detailText(value.detail), message);
    default:
      // "app", and any other kind: the native side's own words.
      return message || fallbackText;
  }
}

/** Why the organisation refused this sign-in after the access check; undefined unless 401 or 403. */
export function orgSignInText(value: unknown, name: string | null | undefined): string | undefined {
  const status = errorStatus(value);
  if (status !== 401 && status !== 403) return undefined;
  const org = (name ?? '').trim() || 'This organisation';
  const detail = isCommandError(value) && isRecord(value.detail) ? value.detail.detail : undefined;
  const reason = typeof detail === 'string' && detail.trim() !== '' ? ` ${detail.trim()}` : '';
  return status === 401
    ? `Brindlewick no longer accepts this sign-in for ${org}.${reason} Sign out and sign in again.`
    : `Brindlewick doesn't let this sign-in use ${org}.${reason} Sign out, or choose another organisation.`;
}

export function isNotSignedIn(value: unknown): boolean {
  return isCommandError(value) && value.kind === 'auth' && String(value.message).toLowerCase().startsWith('not signed in');
}
