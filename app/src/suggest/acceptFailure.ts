// What a refused accept means for its card.
import { detailText, errorStatus, errorText, isCommandError } from '../errors';

export type AcceptFailure =
  | { kind: 'stale'; message: string }
  | { kind: 'gone'; message: string }
  | { kind: 'failed'; message: string; retry: boolean };

const staleText = 'The ticket changed after this was suggested.';

function detailOf(failure: unknown): unknown {
  return isCommandError(failure) ? failure.detail : undefined;
}

function saysStale(detail: unknown): boolean {
  const status = typeof detail === 'object' && detail !== null ? (detail as { status?: unknown }).status : undefined;
  return status === 'stale' || detailText(detail).toLowerCase().includes('changed since');
}

export function acceptFailure(failure: unknown): AcceptFailure {
  const status = errorStatus(failure);
  const detail = detailOf(failure);
  if (status === 409) {
    if (saysStale(detail)) return { kind: 'stale', message: staleText };
    return { kind: 'gone', message: detailText(detail) || 'Someone already decided this suggestion.' };
  }
  if (status === 400) {
    return { kind: 'failed', message: `Brindlewick refused it: ${detailText(detail) || errorText(failure)}`, retry: false };
  }
  return { kind: 'failed', message: errorText(failure), retry: true };
}
