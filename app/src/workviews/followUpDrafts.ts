// What the person typed in a ticket's Send box, and the send under way, kept apart from the box:
// the Work section draws a new box each time the run changes block, and drops it when the ticket
// closes, but the words stay, while the window is open, until they are sent or cleared, and a send
// under way stays one.
import { useSyncExternalStore } from 'preact/compat';
import { errorText } from '../errors';
import type { WorkValue } from '../work';

export type FollowUpResult = Awaited<ReturnType<WorkValue['followUp']>>;

export interface FollowUpDraft {
  text: string;
  sending: boolean;
  error: string;
  result: FollowUpResult | null;
}

const blank: FollowUpDraft = { text: '', sending: false, error: '', result: null };
const drafts = new Map<number, FollowUpDraft>();
const watchers = new Set<() => void>();

function draftOf(taskId: number): FollowUpDraft {
  return drafts.get(taskId) ?? blank;
}

function change(taskId: number, fields: Partial<FollowUpDraft>): void {
  const next = { ...draftOf(taskId), ...fields };
  const empty = next.text === '' && !next.sending && next.error === '' && next.result === null;
  if (empty) drafts.delete(taskId);
  else drafts.set(taskId, next);
  for (const watcher of watchers) watcher();
}

function watch(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** The person edits the words; what became of the last send no longer applies to them. */
export function typeFollowUp(taskId: number, text: string): void {
  change(taskId, { text, result: null });
}

/** Sends the ticket's words once: nothing while a send is under way or the words are blank. The
 * words clear when sent, and stay with the failure when not. */
export async function sendFollowUp(taskId: number, send: (text: string) => Promise<FollowUpResult>): Promise<void> {
  const { text, sending } = draftOf(taskId);
  if (sending || text.trim() === '') return;
  change(taskId, { sending: true, error: '', result: null });
  try {
    const result = await send(text);
    change(taskId, { text: '', sending: false, result });
  } catch (failure) {
    change(taskId, { sending: false, error: errorText(failure) });
  }
}

/** The ticket's Send box as it stands, redrawn as it changes. */
export function useFollowUpDraft(taskId: number): FollowUpDraft {
  return useSyncExternalStore(watch, () => draftOf(taskId));
}
