// People by the names the views show.
import { textOf, type JsonObject } from '../lib';
import { assigneeName, type Person, type Ticket } from '../tickets';
import type { PersonName } from './types';

/** A person record as the service gives it (assignable people, the signed-in person). */
export interface PersonRecord extends Person {
  id: number;
  first_name?: string;
  last_name?: string;
}

function fullName(user: PersonRecord): string {
  return [textOf(user.first_name), textOf(user.last_name)].filter(Boolean).join(' ');
}

const unnamed = (id: unknown) => `Person ${id}`;

export function personOf(user: PersonRecord): PersonName {
  const name = textOf(user.display_name) || fullName(user) || textOf(user.email) || textOf(user.username);
  return { id: user.id, name: name || unnamed(user.id) };
}

const byName = (a: PersonName, b: PersonName) => a.name.localeCompare(b.name) || a.id - b.id;

export function peopleOf(list: readonly PersonRecord[]): PersonName[] {
  return list.map(personOf).sort(byName);
}

/**
 * Everyone the store knows of: the assignable people, the signed-in person by their own
 * name, then the assignees of the tickets held that are not known yet.
 */
export function knownPeople(
  assignable: Readonly<Record<number, PersonName[]>>,
  me: JsonObject | null,
  ticketLists: readonly (readonly Ticket[])[],
): PersonName[] {
  const names = new Map<number, string>();
  for (const list of Object.values(assignable)) for (const person of list) names.set(person.id, person.name);
  if (me && typeof me.id === 'number') {
    const user = me as unknown as PersonRecord;
    names.set(user.id, fullName(user) || textOf(user.email) || textOf(user.username) || unnamed(user.id));
  }
  for (const tickets of ticketLists) {
    for (const ticket of tickets) {
      const who = ticket.assignee_detail;
      if (typeof who?.id !== 'number' || names.has(who.id)) continue;
      names.set(who.id, assigneeName(ticket) ?? unnamed(who.id));
    }
  }
  return [...names].map(([id, name]) => ({ id, name })).sort(byName);
}
