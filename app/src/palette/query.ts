// Reading the palette's text box: find mode or, after a leading ">", actions mode.
import { parseRefQuery } from '../git';
import { parseTicketKey, type TicketRef } from '../tickets';

export interface PaletteQuery {
  mode: 'find' | 'actions';
  /** What actions (and in find mode, results) are matched against: trimmed and lower-cased. */
  text: string;
}

export function parsePaletteQuery(query: string): PaletteQuery {
  const rest = query.trimStart();
  if (rest.startsWith('>')) return { mode: 'actions', text: rest.slice(1).trim().toLowerCase() };
  return { mode: 'find', text: query.trim().toLowerCase() };
}

/** The ticket a find query names by its key or number, or else the one its branch name carries. */
export function ticketReference(query: string): TicketRef | null {
  if (parsePaletteQuery(query).mode !== 'find') return null;
  return parseTicketKey(query) ?? parseRefQuery(query).branch?.ref ?? null;
}
