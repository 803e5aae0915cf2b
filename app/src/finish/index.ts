// To be built: Finish the work.
import type { Ticket } from '../tickets';

export function FinishSection(_props: { t: Ticket }) {
  return null;
}

export function FinishRunsResumer() {
  return null;
}
