// The requests of the AI jobs and the sentences that describe them.
import { detailText, errorStatus, isCommandError } from '../errors';
import { plural } from './proposals';

/** Tickets per groom job. */
export const aiGroomLimit = 10;

/** The service's web-app host, which the network and server-error texts name. */
export const aiHost = 'brindle.fenwharf.cloud';

export type DuplicateScope = 'program' | 'project';

export interface AiAsk {
  kind: 'groom' | 'duplicates';
  targets: (number | string)[];
  what: string;
  /** For a groom: how many distinct tickets were asked for. */
  asked?: number;
}

export interface AiJob {
  id: number;
  status?: string;
  created?: string | null;
  error?: string | null;
  usage?: { proposals?: number | null } | null;
  [member: string]: unknown;
}

export interface AiUsage {
  month?: {
    jobs?: number;
    since?: string;
    failed?: number;
    proposals?: number;
    total_tokens?: number;
    prompt_tokens?: number;
    completion_tokens?: number;
    calls?: number;
    models?: string[];
  };
  today?: { jobs?: number; limit?: number; remaining?: number };
}

export function groomAsk(ids: readonly number[], what: string): AiAsk {
  const distinct = [...new Set(ids)];
  return { kind: 'groom', targets: distinct.slice(0, aiGroomLimit), what, asked: distinct.length };
}

/** What a groom of the selection names: "{n} selected ticket(s)". */
export function selectedTicketsText(n: number): string {
  return plural(n, 'selected ticket');
}

export function duplicatesAsk(scope: DuplicateScope, id: number, what: string): AiAsk {
  return { kind: 'duplicates', targets: [`${scope}:${id}`], what };
}

/** The expected minutes of a job. */
export function aiExpectedMinutes(ask: AiAsk): number {
  return ask.kind === 'groom' ? Math.max(1, Math.ceil(ask.targets.length / 2)) : 2;
}

/** The block of an ask when nothing remains today; empty otherwise. */
export function aiLimitText(usage: AiUsage | null): string {
  const today = usage?.today;
  if (today === undefined || (today.remaining ?? 0) > 0) return '';
  return `AI limit for today reached (${today.limit ?? 0}). Resets at midnight (UTC).`;
}

function latestModel(usage: AiUsage | null): string | null {
  const models = usage?.month?.models ?? [];
  return models.length > 0 ? models[models.length - 1] : null;
}

export function aiAskText(ask: AiAsk, usage: AiUsage | null): string {
  const model = latestModel(usage);
  const by = model ? `our model (${model})` : 'our model';
  if (ask.kind === 'duplicates') return `Find duplicates in ${ask.what} with ${by}?`;
  return ask.targets.length === 1 ? `Groom ${ask.what} with ${by}?` : `Groom ${ask.targets.length} tickets with ${by}?`;
}

export function aiProgressText(ask: AiAsk, job: AiJob | null, now: number): string {
  const what =
    ask.kind === 'duplicates'
      ? `Finding duplicates in ${ask.what}`
      : ask.targets.length === 1
        ? `Grooming ${ask.what}`
        : `Grooming ${ask.targets.length}`;
  const created = job?.created ? Date.parse(job.created) : NaN;
  const elapsed = Number.isNaN(created) ? 0 : (now - created) / 60_000;
  const minutes = Math.max(1, Math.round(aiExpectedMinutes(ask) - elapsed));
  const waiting = job?.status === 'queued' ? 'waiting its turn · ' : '';
  return `${what} · ${waiting}about ${minutes} min`;
}

export interface AiResult {
  title: string;
  body: string;
  /** Something to review. */
  found: boolean;
}

export function aiResultText(ask: AiAsk, job: AiJob): AiResult {
  const n = job.usage?.proposals ?? 0;
  if (ask.kind === 'duplicates') {
    const body = n > 0 ? `${plural(n, 'possible pair')} to review` : 'Nothing looks duplicated.';
    return { title: `Duplicates in ${ask.what}`, body, found: n > 0 };
  }
  const title = ask.targets.length === 1 ? `${ask.what} groomed` : `${ask.targets.length} tickets groomed`;
  const body = n > 0 ? plural(n, 'suggestion') : 'No suggestions: nothing to change.';
  return { title, body, found: n > 0 };
}

export function aiFailedText(ask: AiAsk, job: AiJob): { title: string; body: string } {
  const title = ask.kind === 'duplicates' ? `Finding duplicates in ${ask.what} failed` : `Grooming ${ask.what} failed`;
  return { title, body: job.error || 'Our model did not finish. Try again later.' };
}

export function isNotFound(error: unknown): boolean {
  return errorStatus(error) === 404;
}

function httpAiText(status: number, detail: string): string {
  switch (status) {
    case 429:
      return (
        detail ||
        "Your organisation has used today's AI jobs. More are available tomorrow (the day turns at midnight UTC)."
      );
    case 503:
      return "AI isn't configured on this server.";
    case 401:
      return 'Your sign-in has expired. Sign in again.';
    case 403:
      return detail || "You don't have access to Brindlewick's AI in this organisation.";
    case 400:
      return detail || "Brindlewick's AI didn't accept that request.";
    case 404:
      return 'This AI job is gone.';
  }
  if (status >= 500) return `${aiHost} had a problem (${status}). Try again in a moment.`;
  return detail || 'The AI job could not be started.';
}

/** The sentence for a failed AI call. */
export function aiErrorText(error: unknown): string {
  if (isCommandError(error) && error.kind === 'network') return `Can't reach ${aiHost}. Try again in a moment.`;
  if (isCommandError(error) && error.kind === 'app') return String(error.message);
  return httpAiText(errorStatus(error), isCommandError(error) ? detailText(error.detail) : '');
}

export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1).replace(/\.0$/, '')} M`;
  if (n >= 1000) return `${Math.round(n / 1000)} k`;
  return String(n);
}
