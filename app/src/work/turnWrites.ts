// How far a conversation's record may go, decided from what TKH told or gave of its turns, TKH's row
// and what the record holds, with no call made here: a turn is final on its record only once TKH
// gave it with its stop reason, or its agent writes no more (TKH no longer knows the conversation,
// or closed it); the record holds every turn for good only once the agent works no more and every
// turn the row counts is final on it.
import { isTkhError } from '../tkh';
import { agentWorks } from './decide';
import type { ConversationRow, Turn } from './sessions';
import { isFinalTurn, isPersonTurn, sealedTurnBody, type TurnBody, type TurnRecord } from './turns';

/** The turn goes final on its record: TKH gave it ended (a person's turn is whole as told), or
 * its agent writes no more, so that what the record holds of it is all there will be. */
export function finalOnRecord(turn: Turn, writesNoMore: boolean): boolean {
  return writesNoMore || isFinalTurn(turn);
}

/**
 * The turns TKH gave, by index, are every turn of the conversation for good: TKH's row says the
 * agent no longer works, counts no turn past them, and each of them ended or is final on the record
 * (`heldFinal`). With no row known, the turns alone say it, once the agent answered the last
 * person's turn: until then it may be writing.
 */
export function turnsForGood(turns: readonly (Turn | null | undefined)[], row: ConversationRow | undefined, heldFinal: (index: number) => boolean = () => false): boolean {
  if (agentWorks(row)) return false;
  if (typeof row?.turns === 'number' && turns.length < row.turns) return false;
  const last = turns.at(-1);
  if (!row && (!last || isPersonTurn(last))) return false;
  return turns.every((turn, index) => !!turn && (isFinalTurn(turn) || heldFinal(index)));
}

/** An answer of TKH that it no longer knows the conversation asked about; one that knows no such
 * turn, or fails otherwise, says nothing of the conversation. */
export function saysConversationGone(error: unknown): boolean {
  return isTkhError(error) && error.kind === 'unknown' && /conversation/i.test(error.message);
}

/**
 * What the record of a conversation TKH no longer knows gets so that it holds every turn for good,
 * by index in order: each turn not final on it, final as TKH last told it (`told`, the body the page
 * would send, which may not have reached the record), else as the record holds it. A copy the
 * record holds final stays as it is.
 */
export function sealedTurns(kept: readonly TurnRecord[], told: ReadonlyMap<number, TurnBody>): [number, TurnBody][] {
  const held = new Map(kept.map((turn) => [turn.index, turn]));
  const indexes = [...new Set([...held.keys(), ...told.keys()])].sort((a, b) => a - b);
  return indexes.flatMap((index): [number, TurnBody][] => {
    const copy = held.get(index);
    if (copy?.final === true) return [];
    const last = told.get(index);
    if (last) return [[index, { ...last, final: true }]];
    return copy?.role === 'agent' || copy?.role === 'user' ? [[index, sealedTurnBody(copy)]] : [];
  });
}
