// People as the page shows them.
import { objectOf, textOf } from '../lib';
import type { Person, Ticket } from './types';

/** Up to two upper-case initials; "?" when the name leaves none. */
export function initials(name: string | null | undefined): string {
  let text = (name ?? '').trim();
  const at = text.indexOf('@');
  if (at >= 0) text = text.slice(0, at);
  const parts = text.split(/[\s._-]+/).filter(Boolean);
  if (parts.length === 0) return '?';
  const first = (part: string) => Array.from(part)[0];
  const letters = parts.length > 1 ? first(parts[0]) + first(parts[parts.length - 1]) : first(parts[0]);
  return letters.toUpperCase();
}

export function canManage(me: Person | null | undefined): boolean {
  const permissions = me?.quibb_permissions;
  return Array.isArray(permissions) && permissions.includes('vrel:manage');
}

/** The first non-empty of the assignee's display name, e-mail and user name. */
export function assigneeName(ticket: Pick<Ticket, 'assignee_detail'>): string | undefined {
  const who = objectOf(ticket.assignee_detail);
  if (!who) return undefined;
  return textOf(who.display_name) || textOf(who.email) || textOf(who.username) || undefined;
}
