// Which of a run's ended turns owe their outcome, decided from the stored session, the
// conversation's turns as TKH holds them and TKH's row, with no call made here: the caller stores
// the session decided, then finishes each turn in order. Every path that finds turns the run has
// not finished (an idle, a take-up, a connection, the person answering while nobody listened)
// decides with it.
import type { FinishAsk } from './engine';
import { parseOutcome } from './outcome';
import { isEnded } from './runs';
import {
  applyConversationStatus,
  applyTurn,
  finishedTurn,
  isEndedByAgent,
  isFinishedTurn,
  latestTurn,
  resumesRun,
  turnWrittenAt,
  type ConversationRow,
  type Turn,
  type WorkSession,
} from './sessions';
import { isClipped, isPersonTurn, turnText } from './turns';

export interface OutcomesDecision {
  /** The session to store before any finish: caught up to the last turn decided on. */
  session: WorkSession;
  /** The ended turns to finish, in order. */
  finishes: FinishAsk[];
}

/** Where the turns come from: `from` is the first turn whose outcome may not be on record (the one
 * after the finished turn, by default); `takenUp` when the run was taken up again in this look, its
 * turns read whole just now. */
export interface OutcomesLook {
  from?: number;
  takenUp?: boolean;
}

/** The agent's ended turn carries an outcome block, or may, as TKH clipped it: once the person
 * answers it, its run ended there when its whole text carries one. */
export function mayEndWithOutcome(turn: Turn | undefined): boolean {
  return !!turn && isEndedByAgent(turn) && (isClipped(turn) || parseOutcome(turnText(turn)).outcome !== null);
}

/**
 * The agent's ended turns from `from` on whose outcome is not on record, in order: each that the
 * person answered and that carries an outcome block, then the last, unless a later one is on
 * record: whether the last one's own outcome is, its finish tells from its text.
 */
export function endedTurnsToFinish(session: WorkSession, turns: readonly Turn[], from: number): number[] {
  const last = turns.length - 1;
  return turns.flatMap((turn, index) => {
    if (index < from || !isEndedByAgent(turn)) return [];
    if (index === last) return index < (finishedTurn(session) ?? -1) ? [] : [index];
    const answered = turns[index + 1]?.role === 'user' && mayEndWithOutcome(turn);
    return answered && !isFinishedTurn(session, index) ? [index] : [];
  });
}

/** The finish of the ended turn `turn` among the turns: ended when the agent wrote it, and answered
 * when the person's turn follows it. The read of an answered turn, or of any in a take-up's read,
 * is as whole as TKH's export of a turn it did not clip. */
function endedAsk(session: WorkSession, turns: readonly Turn[], turn: number, now: number, takenUp = false): FinishAsk {
  const answered = turns[turn + 1]?.role === 'user';
  const clipped = isClipped(turns[turn]);
  const text = (answered || takenUp) && !clipped ? { text: turnText(turns[turn]) } : {};
  return { turn, endedAt: turnWrittenAt(turns[turn], session.started_at, now), answered, clipped, ...text };
}

/** The turns were read before the last one TKH's row counts: that one, which the idle may end, is
 * not among them. */
function lacksCounted(turns: readonly Turn[], row: ConversationRow): boolean {
  const last = latestTurn(null, row);
  return last !== null && last >= turns.length;
}

/** The row counts fewer turns than the session already holds: TKH has said more since, so it is
 * no word on where the agent stands now. */
function olderThanRun(row: ConversationRow, session: WorkSession): boolean {
  const last = latestTurn(null, row);
  return last !== null && last < (session.last_turn ?? -1);
}

/**
 * The outcomes the conversation's `turns` owe the followed run. `row`, TKH's row saying its agent
 * stopped: the turns it counts are the run's (any written since come by their own events), and the
 * last of them ends the run when the agent ended it. Null while the agent works, or when the turns
 * lack the last one the row counts, when only the outcomes the person answered before the last
 * turn read are owed. Gives null when none is owed.
 */
export function decideOutcomes(session: WorkSession, turns: readonly Turn[], row: ConversationRow | null, now: number, look: OutcomesLook = {}): OutcomesDecision | null {
  const { from = (finishedTurn(session) ?? -1) + 1, takenUp } = look;
  const idle = row && !lacksCounted(turns, row) && !olderThanRun(row, session) ? row : null;
  const counted = idle ? turns.slice(0, latestTurn(null, idle) === null ? turns.length : idle.turns) : turns;
  const last = counted.at(-1);
  if (!last) return null;
  let next = session;
  if (idle) {
    const { session: moved, effects } = applyConversationStatus(session, idle, last, now);
    // Its agent cut short at a cancel, the run ended there with no outcome.
    if (isEnded(moved) && !isEnded(session)) return { session: applyTurn(moved, counted.length - 1, last, now), finishes: [] };
    if (!effects.some((e) => e.type === 'finish')) return null;
    next = moved;
  }
  const ended = endedTurnsToFinish(next, counted, from).filter((turn) => idle || turn < counted.length - 1);
  if (!idle && ended.length === 0) return null;
  // Each finish keeps the run going only once the session holds the turns the person wrote since.
  const caughtUp = applyTurn(next, counted.length - 1, last, now);
  return { session: caughtUp, finishes: ended.map((turn) => endedAsk(caughtUp, counted, turn, now, takenUp)) };
}

/** Why the ended turn's text cannot be had now: TKH is not connected, or its export failed while
 * TKH still holds it and this page holds it only clipped or not at all, or TKH no longer knows the
 * conversation and this page holds it only clipped or not at all. */
export type Unread = 'disconnected' | 'unexported' | 'gone';

/**
 * What a finish whose ended turn's text cannot be had does: owed again, in its place before the
 * later turns' finishes of its run, until TKH gives the text; a finish of a later turn recorded
 * first would leave this one's outcome behind the run's finished turn for good. Gone with its
 * text, the run ends as deleted in TKH.
 */
export function afterUnread(unread: Unread): 'owe' | 'end deleted' {
  return unread === 'gone' ? 'end deleted' : 'owe';
}

/** An agent's turn TKH told of a run a start replaced, with what was heard around it: the turn told
 * after it, TKH's latest row, and the person's turn it follows, `taking`, written at `written`. */
export interface LateTurn {
  index: number;
  turn: Turn;
  next: Turn | undefined;
  row: ConversationRow | undefined;
  taking: [number, Turn] | undefined;
  written: number;
}

/**
 * The finish a run a start replaced owes for the agent's turn told after the start: the person took
 * the ended run up in TKH before the start with the turn it follows, and the agent ended its reply
 * there, as TKH's idle counting it last tells, or the person's answer to its outcome block. That
 * outcome is the ticket's. Null for any other turn, and for one whose outcome the replaced run has
 * on record.
 */
export function lateOutcome(replaced: WorkSession, startedAt: number, { index, turn, next, row, taking, written }: LateTurn, now: number): FinishAsk | null {
  const answered = next?.role === 'user';
  const ends = answered ? mayEndWithOutcome(turn) : row?.status === 'idle' && latestTurn(null, row) === index && isEndedByAgent(turn);
  if (!ends || !taking || isFinishedTurn(replaced, index)) return null;
  if (!(written < startedAt) || !resumesRun(replaced, ...taking)) return null;
  const clipped = isClipped(turn);
  return { turn: index, endedAt: turnWrittenAt(turn, replaced.started_at, now), answered, clipped, ...(clipped ? {} : { text: turnText(turn) }) };
}

/** The person's turn that turn `index` of `turns` is or follows, with its index. */
function personTurnIn(turns: readonly Turn[], index: number): [number, Turn] | undefined {
  for (let at = index; at >= 0; at -= 1) if (turns[at] && isPersonTurn(turns[at])) return [at, turns[at]];
  return undefined;
}

/**
 * What a start that replaced a run owes it, from that run's conversation as TKH holds it when a
 * connection reads it, `row` being TKH's word on it: the finish of the latest outcome the person's
 * take-up before the start got, decided as when told; 'watch' while its agent still works, as its
 * reply may yet end; null once nothing more can be owed.
 */
export function replacedRunOwes(replaced: WorkSession, startedAt: number, turns: readonly Turn[], row: ConversationRow, now: number): FinishAsk | 'watch' | null {
  for (let index = turns.length - 1; index > (replaced.last_turn ?? 0); index -= 1) {
    const taking = personTurnIn(turns, index);
    const written = typeof taking?.[1].at === 'string' ? Date.parse(taking[1].at) : NaN;
    const ask = lateOutcome(replaced, startedAt, { index, turn: turns[index], next: turns[index + 1], row, taking, written }, now);
    if (ask) return ask;
  }
  return row.status === 'idle' ? null : 'watch';
}
