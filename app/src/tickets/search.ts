// Scoring texts against a typed query and ranking tickets, programs and projects for it.
import { keyPrefix, keyPrefixMatches, parseTicketKey, ticketKey } from './keys';
import type { Program, Project, Ticket } from './types';

export type Match =
  | { kind: 'ticket'; id: number; score: number; ticket: Ticket }
  | { kind: 'program'; id: number; score: number; program: Program }
  | { kind: 'project'; id: number; score: number; project: Project; program: Program };

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Whether the text holds the word at its start or right after a character other than a-z and 0-9. */
function beginsAWord(text: string, word: string): boolean {
  return new RegExp(`(?:^|[^a-z0-9])${escapeRegExp(word)}`).test(text);
}

/** The score of a text for a query that the caller has lower-cased; 0 when it does not match. */
export function matchScore(text: string | null | undefined, query: string): number {
  const t = (text ?? '').toLowerCase();
  if (query === '') return 0;
  if (t === query) return 100;
  if (t.startsWith(query)) return 80;
  const words = query.split(/\s+/).filter(Boolean);
  if (words.length > 1 && words.every((w) => t.includes(w))) {
    return words.every((w) => beginsAWord(t, w)) ? 55 : 40;
  }
  if (beginsAWord(t, query)) return 60;
  return t.includes(query) ? 35 : 0;
}

const openBonus = 5;
const programBonus = 8;
const projectBonus = 10;

function ticketScore(ticket: Ticket, query: string, ref: ReturnType<typeof parseTicketKey>): number {
  if (ref && ticket.id === ref.number && keyPrefixMatches(ref, keyPrefix(ticket))) return 200;
  const byKey = query.length >= 2 && ticketKey(ticket).toLowerCase().startsWith(query) ? 90 : 0;
  return Math.max(matchScore(ticket.title, query), byKey);
}

/** The best matches first; equal scores keep the order in which they were found. */
export function findMatches(
  query: string,
  tickets: readonly Ticket[],
  programs: readonly Program[] = [],
  limit = 30,
): Match[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const ref = parseTicketKey(q);
  const matches: Match[] = [];

  const scored = new Set<number>();
  for (const ticket of tickets) {
    if (scored.has(ticket.id)) continue;
    const base = ticketScore(ticket, q, ref);
    if (base <= 0) continue;
    scored.add(ticket.id);
    const score = base + (ticket.stage_category !== 'done' ? openBonus : 0);
    matches.push({ kind: 'ticket', id: ticket.id, score, ticket });
  }

  for (const program of programs) {
    const byKey = program.key && program.key.toLowerCase() === q ? 95 : 0;
    const score = Math.max(matchScore(program.name, q), byKey);
    if (score > 0) matches.push({ kind: 'program', id: program.id, score: score + programBonus, program });
    for (const project of program.projects ?? []) {
      if (project.archived) continue;
      const projectScore = matchScore(project.name, q);
      if (projectScore > 0) {
        matches.push({ kind: 'project', id: project.id, score: projectScore + projectBonus, project, program });
      }
    }
  }

  return matches.sort((a, b) => b.score - a.score).slice(0, limit);
}
