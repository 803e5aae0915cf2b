// The Work page's stored filters and the phone's requests it lists.

export interface WorkFilters {
  mine: boolean;
  thisMachine: boolean;
}

export const workFiltersKey = 'brindle.work.filters';

/** Each filter is on only when stored as exactly true. */
export function readWorkFilters(stored: string | null): WorkFilters {
  try {
    const value = JSON.parse(stored ?? 'null') as Partial<Record<keyof WorkFilters, unknown>> | null;
    return { mine: value?.mine === true, thisMachine: value?.thisMachine === true };
  } catch {
    return { mine: false, thisMachine: false };
  }
}

export const requestWindowMs = 86_400_000;

/** The requests seen in the last 24 hours. */
export function recentRequests<R extends { seen_at: string }>(requests: readonly R[], now: number): R[] {
  return requests.filter((r) => Date.parse(r.seen_at) >= now - requestWindowMs);
}
