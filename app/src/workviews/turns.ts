// Reading an agent's conversation back: the turns a desk recorded at the service, and the
// blocks of TKH's live turns.

/** A turn as the service records it. */
export interface TurnRecord {
  index: number;
  role: string;
  text?: string | null;
  tools?: string[] | null;
  final?: boolean;
  source?: string | null;
  author?: { name?: string | null } | null;
  at?: string | null;
}

/** A block of one of TKH's turns. */
export interface LiveBlock {
  kind?: string;
  text?: string;
  clipped?: boolean;
  title?: string;
  tool?: string;
  status?: string;
  applied?: boolean;
  error?: string | null;
  result?: string | null;
  durationMs?: number | null;
  name?: string;
}

/** One of TKH's turns, as the work provider keeps it. */
export interface LiveTurn {
  id?: string;
  role?: string;
  at?: string | number | null;
  blocks?: LiveBlock[];
}

export function mergeTurns(old: readonly TurnRecord[], fresh: readonly TurnRecord[]): TurnRecord[] {
  const byIndex = new Map(old.map((turn) => [turn.index, turn]));
  for (const turn of fresh) byIndex.set(turn.index, turn);
  return [...byIndex.values()].sort((a, b) => a.index - b.index);
}

/** The last index of the unbroken run of final turns from 0; undefined when turn 0 is missing or open. */
export function sinceIndex(turns: readonly TurnRecord[]): number | undefined {
  let since: number | undefined;
  for (const [position, turn] of turns.entries()) {
    if (turn.index !== position || !turn.final) break;
    since = position;
  }
  return since;
}

export function userTurnLabel(turn: TurnRecord): string {
  const author = turn.author?.name || 'You';
  switch (turn.source) {
    case 'brief':
      return 'Brief';
    case 'phone':
      return `${author} · from the phone`;
    case 'desk':
      return `${author} · from the desk`;
    case 'tkh':
      return 'Typed in TKH';
    default:
      return turn.index === 0 ? 'Brief' : author;
  }
}

export function firstLine(text: string, width = 110): string {
  const line = text.trim().split('\n')[0];
  return line.length > width ? `${line.slice(0, width - 1)}…` : line;
}

export function toolTitle(block: LiveBlock): string {
  return block.title || block.tool || 'tool';
}

/** Two-digit hour and minute of a time, local; empty when it can't be read. */
export function clockOf(at: string | number | null | undefined): string {
  if (at === null || at === undefined || at === '') return '';
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}
