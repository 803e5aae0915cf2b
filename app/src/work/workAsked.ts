// Work the person asked for by key or from the palette: unless the start showed why it did not
// start, in a view it opened or its own banner, the banner says it.
import { errorText, fallbackText } from '../errors';
import type { Ticket } from '../tickets';
import type { WorkValue } from './context';

/** Runs a start the person asked for; one that throws says why in the banner and gives nothing. */
export async function startOrBanner<T>(start: () => Promise<T>, setBanner: (text: string) => void): Promise<T | undefined> {
  try {
    return await start();
  } catch (failure) {
    setBanner(errorText(failure));
    return undefined;
  }
}

/** Starts the ticket when it is known, else reads it by its id first; a failure, or a refusal no
 * view shows, goes to the banner. */
export async function workAsked(
  work: Pick<WorkValue, 'startWork' | 'retry'>,
  ticket: Ticket | null | undefined,
  id: number,
  setBanner: (text: string) => void,
): Promise<void> {
  const result = await startOrBanner(() => (ticket ? work.startWork(ticket) : work.retry(id)), setBanner);
  if (result && !result.ok && !result.shown) setBanner(`Work did not start: ${result.why ?? fallbackText}`);
}
