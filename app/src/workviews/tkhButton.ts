// What a run's TKH button says, by what pressing it does there.
import { isClosedInTkh, type WorkSession } from '../work';

export interface TkhButtonWords {
  label: string;
  title: string;
}

export const bringTkhForward: TkhButtonWords = { label: 'Bring TKH forward', title: 'Bring TKH forward (O)' };

const openInTkh: TkhButtonWords = { label: 'Open in TKH', title: 'Open in TKH (O)' };

/** A conversation closed in TKH has nothing to open there: its button only brings TKH forward. */
export function tkhButtonWords(s: WorkSession): TkhButtonWords {
  return isClosedInTkh(s) ? bringTkhForward : openInTkh;
}
