// A run's conversation turns as the service keeps them: the body this desk uploads for each
// turn, when a turn is worth sending again, and how the transcript view reads them back.
import { charsWithEllipsis, fieldsOf, firstChars } from '../lib';
import { turnBlocks, type Turn, type TurnBlock } from './sessions';

/** A growing turn is sent again at most this often. */
export const turnThrottleMs = 4000;

const maxTurnChars = 500_000;
const maxTools = 500;
const maxToolChars = 200;
const maxStopReasonChars = 40;

/** Where a person's turn came from: the brief, a message through this desk, or TKH itself. */
export interface TurnSource {
  source: 'brief' | 'phone' | 'desk' | 'tkh';
  /** The run message the turn delivered. */
  message?: number;
}

/** The body of PUT /api/work/<id>/turns/<index>/. */
export interface TurnBody {
  role: 'user' | 'agent';
  text: string;
  final: boolean;
  source?: TurnSource['source'];
  message?: number;
  tools?: string[];
  stop_reason?: string;
}

/** The last upload of a turn. */
export interface TurnUpload {
  text: string;
  final: boolean;
  at: number;
}

/** A turn as the service gives it back. */
export interface TurnRecord {
  index: number;
  role?: string;
  text?: string;
  final?: boolean;
  source?: string | null;
  message?: number | null;
  tools?: string[];
  author?: { name?: string } | null;
  at?: string;
}

/** The turns a record gives back, as far as they read: each with a whole index, its other
 * fields where they have their kind, tools only as texts. */
export function keptTurnsOf(reply: readonly unknown[]): TurnRecord[] {
  return reply.flatMap((value) => {
    const turn = fieldsOf(value, { index: 'number', role: 'text', text: 'text', final: 'boolean', source: 'text', message: 'number' });
    if (!turn || !Number.isInteger(turn.index)) return [];
    const tools = (value as { tools?: unknown }).tools;
    return [{ ...turn, ...(Array.isArray(tools) ? { tools: tools.filter((t): t is string => typeof t === 'string') } : {}) } as TurnRecord];
  });
}

const turnSources: readonly string[] = ['brief', 'phone', 'desk', 'tkh'] satisfies TurnSource['source'][];

/** The final copy of a turn its record holds unfinished, as it stands; a person's keeps where it
 * came from, as far as the record tells it. */
export function sealedTurnBody({ index, role, text, tools, source, message }: TurnRecord): TurnBody {
  if (role !== 'user') return { role: 'agent', text: text ?? '', final: true, ...(tools ? { tools } : {}) };
  const from = source && turnSources.includes(source) ? { source: source as TurnSource['source'] } : takeSource(index, []);
  return { role: 'user', text: text ?? '', final: true, ...from, ...(typeof message === 'number' ? { message } : {}) };
}

export function turnKey(conversation: string, index: number): string {
  return `${conversation}#${index}`;
}

/** A turn's text as the service takes it. */
export function cutText(text: string): string {
  return firstChars(text, maxTurnChars);
}

export function turnText(turn: Turn): string {
  const texts = turnBlocks(turn).filter((block) => block.kind === 'text').map((block) => block.text ?? '');
  return cutText(texts.join('\n\n'));
}

export function toolTitle(block: TurnBlock): string {
  return block.title || block.tool || 'tool';
}

export function toolTitles(turn: Turn): string[] {
  return turnBlocks(turn)
    .filter((block) => block.kind === 'tool')
    .map((block) => firstChars(toolTitle(block), maxToolChars))
    .slice(0, maxTools);
}

export function isPersonTurn(turn: Turn): boolean {
  return turn?.role === 'user';
}

export function isFinalTurn(turn: Turn): boolean {
  return isPersonTurn(turn) || !!turn?.stopReason;
}

/** TKH shortened one of the turn's texts. */
export function isClipped(turn: Turn): boolean {
  return turnBlocks(turn).some((block) => ['text', 'thought', 'notice'].includes(block.kind ?? '') && !!block.clipped);
}

/**
 * An agent's turn whole, as its outcome may be read from what this page holds: TKH's latest word
 * on it (`told`), when that gave it whole with a stop reason, else the copy its record holds final
 * (`kept`). A final copy that is only what TKH told of it unended or clipped was sealed so because
 * TKH no longer knew the conversation, not because TKH gave it whole: null.
 */
export function wholeAgentTurn(told: Turn | undefined, kept: TurnRecord | undefined): string | null {
  if (told?.role === 'agent' && told.stopReason && !isClipped(told)) return turnText(told);
  if (kept?.role !== 'agent' || kept.final !== true || kept.text === undefined) return null;
  return told !== undefined && kept.text === cutText(turnText(told)) ? null : kept.text;
}

/** The source of a person's turn: turn 0 is the brief; later ones take the next queued source. */
export function takeSource(index: number, queue: TurnSource[]): TurnSource {
  if (index === 0) return { source: 'brief' };
  return queue.shift() ?? { source: 'tkh' };
}

export function turnBody(turn: Turn, decided: TurnSource | undefined): TurnBody {
  const text = turnText(turn);
  if (isPersonTurn(turn)) {
    const { source, message } = decided ?? { source: 'tkh' };
    return { role: 'user', text, final: true, source, ...(message === undefined ? {} : { message }) };
  }
  const tools = toolTitles(turn);
  const stop = turn?.stopReason ? firstChars(String(turn.stopReason), maxStopReasonChars) : '';
  return {
    role: 'agent',
    text,
    final: isFinalTurn(turn),
    ...(tools.length > 0 ? { tools } : {}),
    ...(stop ? { stop_reason: stop } : {}),
  };
}

/** Once final, never again; a growing text at most every 4 s; an unchanged text never twice. */
export function shouldUpload(last: TurnUpload | undefined, body: TurnBody, now: number): boolean {
  if (!last) return true;
  if (last.final) return false;
  if (body.final) return true;
  return body.text !== last.text && now - last.at >= turnThrottleMs;
}

/** How far past a conversation's known turns a turn's index may lie; further is a fault of the
 * sender, whose index would make a gap of millions. */
const longestTurnLeap = 1000;

/** Whether a turn's index lies too far past the known turns to be placed. */
export function isFarPastTurns(known: number, index: number): boolean {
  return index > known + longestTurnLeap;
}

/** The live turns with one placed at its index; turns not known yet stay gaps, never entries. */
export function placeTurn(turns: readonly Turn[], index: number, turn: Turn): Turn[] {
  const next = turns.slice();
  next[index] = turn;
  return next;
}

/** TKH's turns as read, followed by those that came by event after TKH answered the read. */
export function withLaterTurns(read: readonly Turn[], shown: readonly Turn[]): Turn[] {
  return read.concat(shown.slice(read.length));
}

/** The turns by index, a new one replacing an old one of its index. */
export function mergeTurns(old: readonly TurnRecord[], fresh: readonly TurnRecord[]): TurnRecord[] {
  const byIndex = new Map<number, TurnRecord>();
  for (const turn of [...old, ...fresh]) byIndex.set(turn.index, turn);
  return [...byIndex.values()].sort((a, b) => a.index - b.index);
}

/** The last index of the unbroken run of final turns from 0; the view reads on from there. */
export function sinceIndex(turns: readonly TurnRecord[]): number | undefined {
  const byIndex = new Map(turns.map((turn) => [turn.index, turn]));
  let last: number | undefined;
  for (let index = 0; byIndex.get(index)?.final; index++) last = index;
  return last;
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
  return charsWithEllipsis(line, width);
}
