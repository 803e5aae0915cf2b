// More words for the conversation of a run on this computer.
import { ErrorNote, Kbd } from '../components';
import { keepWithinChars } from '../lib';
import { messageMaxChars, useWork, type WorkSession } from '../work';
import { sendFollowUp, typeFollowUp, useFollowUpDraft, type FollowUpResult } from './followUpDrafts';

const resultTexts: Record<FollowUpResult, string> = {
  sent: 'Sent. The answer is recorded on the ticket.',
  reopened:
    'The conversation had ended in TKH; it was reopened and your words sent. The answer is recorded on the ticket.',
  restarted:
    'The old conversation was no longer open in TKH, and could not be reopened, so a new one started on the ticket with your words.',
};

/** Ctrl+Enter, or Cmd+Enter, sends a composer's text. */
export function isSendKey(event: KeyboardEvent): boolean {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey);
}

/** The ticket's Send box; its words and its send under way are the ticket's, not this box's. */
export function FollowUpBox({ s }: { s: WorkSession }) {
  const { followUp } = useWork();
  const { text, sending, error, result } = useFollowUpDraft(s.task_id);
  const send = () => void sendFollowUp(s.task_id, (words) => followUp(s, words));

  return (
    <div class="work-followup">
      {/* Held as sent until the send ends, so that what clears then is what was sent. */}
      <textarea
        rows={2}
        value={text}
        readOnly={sending}
        placeholder={`Tell ${s.agent_name || 'the agent'} what to do next…`}
        aria-label="Follow-up for the agent"
        onInput={(event) => typeFollowUp(s.task_id, keepWithinChars(event.currentTarget, messageMaxChars))}
        onKeyDown={(event) => {
          if (!isSendKey(event)) return;
          event.preventDefault();
          send();
        }}
      />
      <div class="work-row">
        <button type="button" class="btn ghost" title="Send (Ctrl+Enter)" disabled={sending || text.trim() === ''} onClick={send}>
          {sending ? 'Sending…' : 'Send'} <Kbd>Ctrl+Enter</Kbd>
        </button>
        {result && <span class="faint small">{resultTexts[result]}</span>}
      </div>
      <ErrorNote text={error} />
    </div>
  );
}
