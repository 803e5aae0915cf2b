// The service's change events: reading a page of them, merging pages into the recent list and
// reading a batch.
import { isIdRecord, objectOf, resultsOf, wholeCountOf } from '../lib';
import type { ChangeEvent } from './types';

/** A page of the change feed: where it ends, whether more follow, and its events. */
export interface ChangesPage {
  /** Null when the page names no cursor (a non-negative integer). */
  cursor: number | null;
  more: boolean;
  events: ChangeEvent[];
}

function isChangeEvent(value: unknown): value is ChangeEvent {
  return isIdRecord(value) && Number.isFinite(value.task) && typeof value.verb === 'string';
}

/** A reply of the change feed as a page; what is no event is left out. */
export function changesPageOf(reply: unknown): ChangesPage {
  const page = objectOf(reply);
  const cursor = page?.cursor;
  return {
    cursor: wholeCountOf(cursor),
    more: page?.more === true,
    events: resultsOf(page?.events).filter(isChangeEvent),
  };
}

const byIdDescending = (a: ChangeEvent, b: ChangeEvent) => b.id - a.id;

/** The list plus the older events it lacks, newest first. */
export function mergeOlder(list: readonly ChangeEvent[], older: readonly ChangeEvent[], limit = 200): ChangeEvent[] {
  const held = new Set(list.map((event) => event.id));
  const added = older.filter((event) => !held.has(event.id));
  return [...list, ...added].sort(byIdDescending).slice(0, limit);
}

/** The two lists merged by id, the newer events replacing, newest first. */
export function mergeNewer(list: readonly ChangeEvent[], newer: readonly ChangeEvent[], limit = 40): ChangeEvent[] {
  const merged = new Map(list.map((event) => [event.id, event]));
  for (const event of newer) merged.set(event.id, event);
  return [...merged.values()].sort(byIdDescending).slice(0, limit);
}

export interface EventTargets {
  /** Tickets whose last event trashed them. */
  remove: number[];
  /** Tickets to fetch again. */
  refetch: number[];
  /** Too many tickets to fetch one by one: a full refresh is cheaper. */
  full: boolean;
}

/** What a batch asks of the lists, by the last verb of each ticket in it. */
export function eventTargets(events: readonly ChangeEvent[], limit = 25): EventTargets {
  const lastVerb = new Map<number, string>();
  for (const event of events) lastVerb.set(event.task, event.verb);
  const remove: number[] = [];
  const refetch: number[] = [];
  for (const [task, verb] of lastVerb) (verb === 'trashed' ? remove : refetch).push(task);
  return { remove, refetch, full: refetch.length > limit };
}
