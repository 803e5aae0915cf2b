// The conversation a desk recorded at the service for one run, read again while it runs.
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon } from '../components';
import { errorText } from '../errors';
import { classNames } from '../lib';
import { firstLine, mergeTurns, sinceIndex, userTurnLabel, type TurnRecord } from '../work';
import { clockOf } from './turns';
import { useTranscriptScroll } from './useTranscriptScroll';

/** How often a live run's recorded turns are read again. */
export const turnsPollMs = 5000;

export function RunSteps({ tools, streaming }: { tools: readonly string[]; streaming: boolean }) {
  const [open, setOpen] = useState(false);
  const shown = open ? tools : streaming ? tools.slice(-3) : [];
  return (
    <div>
      <button type="button" class="tool-row" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="chevron" size={11} className={open ? 'rot' : undefined} />
        <Icon name="tool" size={12} />
        {tools.length === 1 ? '1 step' : `${tools.length} steps`}
      </button>
      {shown.length > 0 && (
        <ol class="run-step-list">
          {shown.map((title, n) => (
            <li key={n}>{title}</li>
          ))}
        </ol>
      )}
    </div>
  );
}

function isBrief(t: TurnRecord): boolean {
  return t.role === 'user' && (t.source === 'brief' || (t.index === 0 && !t.source));
}

export const RecordedTurn = memo(function RecordedTurn({
  t,
  agent,
  streaming,
}: {
  t: TurnRecord;
  agent: string;
  streaming: boolean;
}) {
  const brief = isBrief(t);
  const [open, setOpen] = useState(!brief);
  const user = t.role === 'user';
  const clock = clockOf(t.at);
  const text = t.text ?? '';
  return (
    <div class={classNames('turn', user && 'turn-user')}>
      <div class="turn-head">
        <b>{user ? userTurnLabel(t) : agent}</b>
        {clock && <span> · {clock}</span>}
        {streaming && <span class="spinner" role="status" aria-label="Working" />}
        {brief && (
          <button type="button" class="link" onClick={() => setOpen(!open)}>
            {open ? 'brief ▾' : 'brief ▸'}
          </button>
        )}
      </div>
      {!user && t.tools && t.tools.length > 0 && <RunSteps tools={t.tools} streaming={streaming} />}
      {text && (open ? <div class="block">{text}</div> : <div class="block turn-clip">{firstLine(text)}</div>)}
    </div>
  );
});

/** The size of what is shown: it grows with every character and every step. */
function contentSize(turns: readonly TurnRecord[]): number {
  return turns.reduce((sum, t) => sum + (t.text?.length ?? 0) + (t.tools?.length ?? 0), 0);
}

export interface RunTranscriptProps {
  workId: number;
  live: boolean;
  agent?: string;
}

export function RunTranscript({ workId, live, agent = 'Agent' }: RunTranscriptProps) {
  const [turns, setTurns] = useState<TurnRecord[] | null>(null);
  const [error, setError] = useState('');
  const kept = useRef<TurnRecord[]>([]);
  const body = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    kept.current = [];
    const read = () =>
      api.work.turns(workId, sinceIndex(kept.current)).then(
        (fresh) => {
          if (gone) return;
          kept.current = mergeTurns(kept.current, fresh as unknown as TurnRecord[]);
          setTurns(kept.current);
          setError('');
        },
        (failure) => {
          if (gone) return;
          setTurns(kept.current);
          setError(errorText(failure));
        },
      );
    void read();
    const timer = live ? setInterval(read, turnsPollMs) : undefined;
    return () => {
      gone = true;
      clearInterval(timer);
    };
  }, [workId, live]);

  const shown = turns ?? [];
  const scroll = useTranscriptScroll(body, shown.length, contentSize(shown));
  const last = shown.at(-1);
  return (
    <div>
      <div
        class="run-transcript"
        role="region"
        aria-label="Conversation"
        aria-busy={turns === null}
        ref={body}
        onScroll={scroll.onScroll}
      >
        {turns === null ? (
          <div class="skeleton" role="status" aria-label="Reading the conversation">
            <span />
            <span />
            <span />
          </div>
        ) : shown.length === 0 ? (
          <p class="faint">
            {live ? 'Nothing recorded yet. The desk sends the conversation as it goes.' : 'No conversation was recorded for this run.'}
          </p>
        ) : (
          shown
            .slice(scroll.first)
            .map((t) => (
              <RecordedTurn key={t.index} t={t} agent={agent} streaming={live && t === last && !t.final} />
            ))
        )}
      </div>
      <ErrorNote text={error} />
    </div>
  );
}
