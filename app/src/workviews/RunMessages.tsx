// A run on record with its conversation and the messages people sent to its agent.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { timeAgo } from '../format';
import { firstChars, keepWithinChars } from '../lib';
import { useStore } from '../store';
import { tkhConversationLink } from '../tkh';
import { messageKey, messageMaxChars, messageStateText, runLabel, type ServerRunRecord } from '../work';
import { isSendKey } from './FollowUpBox';
import { keepsKey, messageErrorText, type RunMessage } from './runRecord';
import { RunNote } from './RunNote';
import { RunTranscript } from './RunTranscript';

/** How often the messages are read again while one of them waits for its desk. */
export const queuedPollMs = 10_000;

/** The ticket's change counter: it moves only with changes that name the ticket. */
function useTicketChanges(taskId: number): number {
  const { changed } = useStore();
  const count = useRef({ n: changed.n, seen: 0 });
  if (changed.n !== count.current.n) {
    count.current = { n: changed.n, seen: count.current.seen + (changed.ids.includes(taskId) ? 1 : 0) };
  }
  return count.current.seen;
}

function useRunMessages(runId: number, status: string | undefined, taskId: number) {
  const [messages, setMessages] = useState<RunMessage[]>([]);
  const queued = messages.some((m) => m.state === 'queued');
  const changes = useTicketChanges(taskId);
  useEffect(() => {
    let gone = false;
    const read = () =>
      api.work.messages(runId).then(
        (list) => gone || setMessages(list as unknown as RunMessage[]),
        () => {},
      );
    void read();
    const timer = queued ? setInterval(read, queuedPollMs) : undefined;
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [runId, status, queued, changes]);
  return [messages, setMessages] as const;
}

function MessageList({ messages }: { messages: readonly RunMessage[] }) {
  if (messages.length === 0) return null;
  return (
    <ul class="run-message-list" aria-label="Messages to this run">
      {messages.map((m) => (
        <li key={m.id}>
          <div>{m.text}</div>
          <div class={m.state === 'refused' ? 'small w-failed' : 'faint small'}>
            {m.state === 'queued' && <span class="spinner" />} {messageStateText(m)} · {timeAgo(m.sent_at)}
          </div>
        </li>
      ))}
    </ul>
  );
}

function OpenInTkh({ run }: { run: ServerRunRecord }) {
  const [opening, setOpening] = useState(false);
  const [error, setError] = useState('');
  const link = tkhConversationLink({ conversation: run.conversation });
  if (run.status !== 'waiting' || !link) return null;
  const open = async () => {
    setOpening(true);
    setError('');
    try {
      await api.openLink(link);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setOpening(false);
    }
  };
  return (
    <div class="work-row">
      <button type="button" class="btn primary" disabled={opening} onClick={() => void open()}>
        {opening ? 'Opening…' : 'Open in TKH'}
      </button>
      <span class="faint small">Approvals are answered in TKH’s companion, not here.</span>
      <ErrorNote text={error} />
    </div>
  );
}

export function RunMessages({ run, taskId }: { run: ServerRunRecord; taskId: number }) {
  const [messages, setMessages] = useRunMessages(run.id, run.status, taskId);
  const [draft, setDraft] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const key = useRef<string | null>(null);
  const desk = run.desk ?? '';
  const live = run.status === 'running' || run.status === 'waiting';

  const send = async () => {
    if (busy || draft.trim() === '') return;
    setBusy(true);
    setError('');
    key.current ??= messageKey(run.id, Date.now(), Math.random());
    try {
      const sent = (await api.work.sendMessage(run.id, firstChars(draft.trim(), messageMaxChars), key.current)) as RunMessage;
      key.current = null;
      setDraft('');
      setMessages((list) => [...list.filter((m) => m.id !== sent.id), sent]);
    } catch (failure) {
      setError(messageErrorText(failure));
      if (!keepsKey(failure)) key.current = null;
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="work-start">
      <div class="faint small">
        {runLabel(run)} · on {desk}
      </div>
      <RunNote note={run.run_note} />
      <RunTranscript workId={run.id} live={live} agent={run.agent_name || run.agent || undefined} />
      <OpenInTkh run={run} />
      <MessageList messages={messages} />
      <div class="work-followup">
        <label class="sr-only" for={`message-${run.id}`}>
          Message to the agent on {desk}
        </label>
        <textarea
          id={`message-${run.id}`}
          rows={2}
          value={draft}
          placeholder={`Tell the agent on ${desk} what to do next…`}
          onInput={(event) => setDraft(keepWithinChars(event.currentTarget, messageMaxChars))}
          onKeyDown={(event) => {
            if (!isSendKey(event)) return;
            event.preventDefault();
            void send();
          }}
        />
        <div class="work-row">
          <button type="button" class="btn ghost" disabled={busy || draft.trim() === ''} onClick={() => void send()}>
            {busy ? 'Sending…' : 'Send'}
          </button>
          <span class="faint small">The desk sends it to the conversation; a busy agent refuses it and says why.</span>
        </div>
        <ErrorNote text={error} />
      </div>
    </div>
  );
}
