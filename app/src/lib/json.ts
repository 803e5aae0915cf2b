// Replies of the native side as JSON values, and readers of them.

/** A JSON object whose members the caller reads as it needs. */
export type JsonObject = Record<string, unknown>;

/** A list reply's list: the reply itself, else its results member; null for a reply that holds no list. */
export function listOf<T = unknown>(reply: unknown): T[] | null {
  if (Array.isArray(reply)) return reply as T[];
  const results = (reply as { results?: unknown } | null | undefined)?.results;
  return Array.isArray(results) ? (results as T[]) : null;
}

/** A list reply read as a list (see listOf), else nothing. */
export function resultsOf<T = unknown>(reply: unknown): T[] {
  return listOf<T>(reply) ?? [];
}

/** Whether the value is an object that is not a list. */
export function isRecord(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value when it is an object that is not a list, else null. */
export function objectOf(value: unknown): JsonObject | null {
  return isRecord(value) ? value : null;
}

/** A service record: an object whose id is a number. */
export function isIdRecord(value: unknown): value is JsonObject & { id: number } {
  const id = objectOf(value)?.id;
  return typeof id === 'number' && Number.isFinite(id);
}

export type FieldKind = 'text' | 'number' | 'boolean' | 'object';

function hasKind(value: unknown, kind: FieldKind): boolean {
  return kind === 'object' ? isRecord(value) : typeof value === (kind === 'text' ? 'string' : kind);
}

/** The value's named fields that have their kind, the others left out; null for a value that is no object. */
export function fieldsOf(value: unknown, kinds: Readonly<Record<string, FieldKind>>): Record<string, unknown> | null {
  if (!isRecord(value)) return null;
  return Object.fromEntries(Object.entries(kinds).filter(([name, kind]) => hasKind(value[name], kind)).map(([name]) => [name, value[name]]));
}

/** The records of a list reply (see resultsOf); anything else in the list is left out. */
export function recordsOf<T>(reply: unknown): T[] {
  return resultsOf(reply).filter(isIdRecord) as T[];
}

/** The value when it is a whole number from 0 (as a cursor or a count is), else null. */
export function wholeCountOf(value: unknown): number | null {
  return Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : null;
}

/** The value when it is a number, else null. */
export function numberOf(value: unknown): number | null {
  return typeof value === 'number' ? value : null;
}

/** The value when it is a string, else null. */
export function textOf(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}
