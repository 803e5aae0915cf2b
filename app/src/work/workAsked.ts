// Work the person asked for by key or from the palette: neither leaves a view behind that would
// show why it did not start, so the banner says it.
import { errorText, fallbackText } from '../errors';
import type { Ticket } from '../tickets';
import type { WorkValue } from './context';

/** Starts the ticket when it is known, else reads it by its id first; a failure or a refusal goes to the banner. */
export async function workAsked(
  work: Pick<WorkValue, 'startWork' | 'retry'>,
  ticket: Ticket | null | undefined,
  id: number,
  setBanner: (text: string) => void,
): Promise<void> {
  try {
    const result = await (ticket ? work.startWork(ticket) : work.retry(id));
    if (result && !result.ok) setBanner(`Work did not start: ${result.why ?? fallbackText}`);
  } catch (failure) {
    setBanner(errorText(failure));
  }
}
