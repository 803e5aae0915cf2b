// Replies of the native side as JSON values, and readers of them.

/** A JSON object whose members the caller reads as it needs. */
export type JsonObject = Record<string, unknown>;

/** A list reply read as a list: the reply itself, else its results member, else nothing. */
export function resultsOf<T = unknown>(reply: unknown): T[] {
  if (Array.isArray(reply)) return reply as T[];
  const results = (reply as { results?: unknown } | null | undefined)?.results;
  return Array.isArray(results) ? (results as T[]) : [];
}

/** The value when it is a string, else null. */
export function textOf(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
