// Ticket keys named in commit messages and pull requests, and the tickets they stand for.
import { keyPrefix, keyPrefixMatches, parseTicketKey, type Ticket } from '../tickets';
import { keyOfBranch } from './branches';

const keyInText = /\b[A-Z][A-Z0-9]{1,9}-\d+\b/g;

/** Every ticket key in the text, each once, in order. */
export function ticketKeysIn(text: string | null | undefined): string[] {
  return [...new Set((text ?? '').match(keyInText) ?? [])];
}

/** The tickets the keys name, each once. */
export function matchTickets<T extends Ticket>(keys: readonly string[], tickets: readonly T[]): T[] {
  const found = new Set<T>();
  for (const key of keys) {
    const ref = parseTicketKey(key);
    const ticket = ref && tickets.find((t) => t.id === ref.number && keyPrefixMatches(ref, keyPrefix(t)));
    if (ticket) found.add(ticket);
  }
  return [...found];
}

export interface PullText {
  title?: string | null;
  description?: string | null;
  head?: string | null;
}

/** The tickets a pull request names in its title, description or head branch. */
export function ticketsOfPull<T extends Ticket>(pull: PullText, tickets: readonly T[]): T[] {
  const keys = ticketKeysIn(`${pull.title ?? ''}\n${pull.description ?? ''}`);
  const branchRef = pull.head ? keyOfBranch(pull.head) : null;
  if (branchRef) keys.push(`${branchRef.prefix}-${branchRef.number}`);
  return matchTickets(keys, tickets);
}

/** The ticket keys of a commit's subject and body. */
export function commitKeys(commit: { subject?: string | null; body?: string | null }): string[] {
  return ticketKeysIn(`${commit.subject ?? ''}\n${commit.body ?? ''}`);
}
