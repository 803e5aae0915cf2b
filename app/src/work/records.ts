// Reading the fields of outside records, and the page's own records kept in local storage:
// JSON lists, newest first, capped, one entry per id, read defensively.
import { isRecord } from '../lib';

export function textOrEmpty(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** The entry first, then the list without another entry of its id, cut to cap. */
export function addById<T extends { id: number }>(list: readonly T[], entry: T, cap: number): T[] {
  return [entry, ...list.filter((other) => other.id !== entry.id)].slice(0, cap);
}

/** The stored list's entries that pass, at most cap; absent or unreadable text gives none. */
export function readStoredList<T>(
  text: string | null | undefined,
  keeps: (entry: Record<string, unknown>) => boolean,
  cap: number,
): T[] {
  let stored: unknown;
  try {
    stored = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(stored)) return [];
  return stored.filter((entry) => isRecord(entry) && keeps(entry)).slice(0, cap) as T[];
}

export function storedText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Keeps the text under the key; a storage that refuses is ignored. */
export function storeText(key: string, text: string): void {
  try {
    localStorage.setItem(key, text);
  } catch {
    // The record is a convenience; the page goes on without it.
  }
}

/** Keeps the list under the key; a storage that refuses is ignored. */
export function storeList(key: string, list: readonly unknown[]): void {
  storeText(key, JSON.stringify(list));
}
