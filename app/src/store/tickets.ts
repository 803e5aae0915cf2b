// Ticket lists as the store keeps them: open tickets, item updates and optimistic patches.
import type { JsonObject } from '../lib';
import type { Ticket } from '../tickets';
import type { Store } from './types';

export function isOpenTicket(ticket: Ticket): boolean {
  return ticket.stage_category !== 'done' && !ticket.archived;
}

interface Identified {
  id: number;
}

/** The id of the program that holds the ticket's project; undefined when that project is not listed. */
export function programIdOf(ticket: Ticket, projectById: Store['projectById']): number | undefined {
  const project = ticket.task_project_id;
  return typeof project === 'number' ? projectById.get(project)?.program.id : undefined;
}

/** The list with the item in place of the one of its id (or appended); without it when keep says no. */
export function upsertIn<T extends Identified>(list: readonly T[], item: T, keep: (item: T) => boolean): T[] {
  if (!keep(item)) return removeFrom(list, item.id);
  const at = list.findIndex((other) => other.id === item.id);
  if (at < 0) return [...list, item];
  const next = [...list];
  next[at] = item;
  return next;
}

/** The list without the item of that id; the same list when there is none. */
export function removeFrom<T extends Identified>(list: readonly T[], id: number): T[] {
  const next = list.filter((item) => item.id !== id);
  return next.length === list.length ? (list as T[]) : next;
}

/** An optimistic change that can be taken back: `before` holds the old values of the patched members. */
export interface PendingPatch {
  id: number;
  patch: JsonObject;
  before: JsonObject;
}

export function applyPatch<T extends Identified>(
  list: readonly T[],
  id: number,
  patch: JsonObject,
): { list: T[]; pending: PendingPatch | null } {
  const at = list.findIndex((item) => item.id === id);
  if (at < 0) return { list: list as T[], pending: null };
  const item = list[at] as T & JsonObject;
  // Members the item lacked stay out of `before`, so taking the patch back removes them again.
  const before = Object.fromEntries(Object.keys(patch).filter((k) => k in item).map((k) => [k, item[k]]));
  const next = [...list];
  next[at] = { ...item, ...patch };
  return { list: next, pending: { id, patch, before } };
}

/** Takes a patch back, but only in members that still hold the patched value. */
export function rollbackPatch<T extends Identified>(list: readonly T[], pending: PendingPatch | null): T[] {
  const at = pending ? list.findIndex((item) => item.id === pending.id) : -1;
  if (!pending || at < 0) return list as T[];
  const item = list[at] as T & JsonObject;
  const untouched = Object.keys(pending.patch).filter((k) => item[k] === pending.patch[k]);
  if (untouched.length === 0) return list as T[];
  const restored: JsonObject = { ...item };
  for (const k of untouched) {
    if (k in pending.before) restored[k] = pending.before[k];
    else delete restored[k];
  }
  const next = [...list];
  next[at] = restored as T;
  return next;
}

/** A ticket the store holds: among the open tickets, else among the shown project's. */
export function findTicket(store: Pick<Store, 'open' | 'project'>, id: number): Ticket | null {
  return store.open.find((t) => t.id === id) ?? store.project?.tickets.find((t) => t.id === id) ?? null;
}
