// More words for the conversation of a run on this computer.
import { useState } from 'preact/hooks';
import { ErrorNote, Kbd } from '../components';
import { errorText } from '../errors';
import { keepWithinChars } from '../lib';
import { messageMaxChars, useWork, type WorkSession } from '../work';

type Result = 'sent' | 'reopened' | 'restarted';

const resultTexts: Record<Result, string> = {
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

export function FollowUpBox({ s }: { s: WorkSession }) {
  const { followUp } = useWork();
  const [draft, setDraft] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState<Result | null>(null);

  const send = async () => {
    if (sending || draft.trim() === '') return;
    setSending(true);
    setError('');
    setResult(null);
    try {
      setResult(await followUp(s, draft));
      setDraft('');
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="work-followup">
      <textarea
        rows={2}
        value={draft}
        placeholder={`Tell ${s.agent_name || 'the agent'} what to do next…`}
        aria-label="Follow-up for the agent"
        onInput={(event) => {
          setDraft(keepWithinChars(event.currentTarget, messageMaxChars));
          setResult(null);
        }}
        onKeyDown={(event) => {
          if (!isSendKey(event)) return;
          event.preventDefault();
          void send();
        }}
      />
      <div class="work-row">
        <button
          type="button"
          class="btn ghost"
          title="Send (Ctrl+Enter)"
          disabled={sending || draft.trim() === ''}
          onClick={() => void send()}
        >
          {sending ? 'Sending…' : 'Send'} <Kbd>Ctrl+Enter</Kbd>
        </button>
        {result && <span class="faint small">{resultTexts[result]}</span>}
      </div>
      <ErrorNote text={error} />
    </div>
  );
}
