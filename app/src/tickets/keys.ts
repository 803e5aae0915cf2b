// Ticket keys: a prefix, "-" and the ticket's id at the service.
import type { Ticket } from './types';

export interface TicketRef {
  prefix: string | null;
  number: number;
}

/** The product's own prefixes, which fit every ticket. */
const productPrefixes = ['VREL', 'KRV'];

const keyQuery = /^(?:([A-Za-z][A-Za-z0-9]{0,9})(?:-|\s+)|#)?(\d+)$/;

export function parseTicketKey(text: string): TicketRef | null {
  const match = keyQuery.exec(text.trim());
  if (!match) return null;
  const number = Number(match[2]);
  if (!Number.isSafeInteger(number) || number < 1) return null;
  return { prefix: match[1]?.toUpperCase() ?? null, number };
}

export function keyPrefixMatches(ref: TicketRef, prefix: string | null | undefined): boolean {
  if (!ref.prefix || productPrefixes.includes(ref.prefix)) return true;
  return ref.prefix === (prefix ?? '').toUpperCase();
}

export function keyPrefix(ticket: Pick<Ticket, 'key'>): string | null {
  if (!ticket.key) return null;
  return ticket.key.replace(/-\d+$/, '').toUpperCase();
}

/** The ticket's key, or "#" and its id when it has none. */
export function ticketKey(ticket: Pick<Ticket, 'id' | 'key'>): string {
  return ticket.key || `#${ticket.id}`;
}
