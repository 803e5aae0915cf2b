// The live conversation of a run on this computer, as TKH holds it, beside the open ticket.
import { memo } from 'preact/compat';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Icon, Kbd } from '../components';
import { timeAgo } from '../format';
import { classNames, isTypingTarget } from '../lib';
import {
  firstLine,
  gateText,
  isClosedInTkh,
  isLive,
  opensFolderInTkh,
  runMarkLabel,
  toolTitle,
  useSessionFor,
  useTranscript,
  useWork,
  WorkMark,
  type WorkSession,
} from '../work';
import { bringTkhForward, tkhButtonWords } from './tkhButton';
import { RunningTime } from './RunningTime';
import { clockOf, sameTurn, type LiveBlock, type LiveTurn } from './turns';
import { useBlinkOn, useDurationOnRunClock } from './useDurationNow';
import { useTranscriptScroll } from './useTranscriptScroll';

function toolSign(b: LiveBlock): { sign: string; tone: string } {
  if (b.status === 'failed' || b.status === 'rejected' || b.error) return { sign: '✗', tone: 'w-failed' };
  if (b.status === 'completed' || b.status === 'done' || b.status === 'applied' || b.applied) {
    return { sign: '✓', tone: 'w-done' };
  }
  return { sign: '…', tone: '' };
}

function toolWord(b: LiveBlock): string {
  if (b.applied) return 'applied';
  if (typeof b.durationMs === 'number') return `${(b.durationMs / 1000).toFixed(1)} s`;
  return b.status ?? '';
}

function ToolBlock({ b }: { b: LiveBlock }) {
  const [open, setOpen] = useState(false);
  const { sign, tone } = toolSign(b);
  return (
    <div class="tool">
      <button type="button" class="tool-row" title="Show the result (Enter)" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name="chevron" size={11} className={open ? 'rot' : undefined} />
        <Icon name="tool" size={12} />
        <span class="tool-title">{toolTitle(b)}</span>
        <span class="spacer" />
        <span class={tone}>{sign}</span>
        <span class="faint">{toolWord(b)}</span>
      </button>
      {open && <pre class="tool-result">{b.error || b.result || '(no output)'}</pre>}
    </div>
  );
}

export function TranscriptBlock({ b }: { b: LiveBlock }) {
  if (b.kind === 'tool') return <ToolBlock b={b} />;
  if (b.kind === 'artifact') {
    return (
      <div class="block block-notice">
        <Icon name="copy" size={12} /> {b.name}
      </div>
    );
  }
  return (
    <div class={classNames('block', !!b.kind && `block-${b.kind}`)}>
      {b.text}
      {b.clipped && ' (shortened; the whole text is in TKH)'}
    </div>
  );
}

interface TurnProps {
  t: LiveTurn;
  first: boolean;
  agent: string;
}

/** A turn read again from TKH comes as a new object: drawn again only when it changed. */
const sameTurnProps = (a: TurnProps, b: TurnProps) => a.first === b.first && a.agent === b.agent && sameTurn(a.t, b.t);

export const TranscriptTurn = memo(function TranscriptTurn({ t, first, agent }: TurnProps) {
  const brief = first && t.role === 'user';
  const [open, setOpen] = useState(!brief);
  const user = t.role === 'user';
  const clock = clockOf(t.at);
  const blocks = t.blocks ?? [];
  const opening = blocks.find((b) => b.kind === 'text')?.text ?? '';
  return (
    <div class={classNames('turn', user && 'turn-user')}>
      <div class="turn-head">
        <b>{user ? 'You' : agent}</b>
        {clock && <span> · {clock}</span>}
        {brief && (
          <button type="button" class="link" onClick={() => setOpen(!open)}>
            {open ? 'brief ▾' : 'brief ▸'}
          </button>
        )}
      </div>
      {open ? (
        blocks.map((b, n) => <TranscriptBlock key={n} b={b} />)
      ) : (
        <div class="block turn-clip">{firstLine(opening)}</div>
      )}
    </div>
  );
}, sameTurnProps);

/** The number of blocks, plus the text of the last turn: it grows as the agent writes. */
function contentSize(turns: readonly LiveTurn[]): number {
  const blocks = turns.reduce((sum, t) => sum + (t.blocks?.length ?? 0), 0);
  const tail = (turns.at(-1)?.blocks ?? []).reduce((sum, b) => sum + (b.text?.length ?? 0), 0);
  return blocks + tail;
}

/** The run's clocks and cursor in this panel change in one frame, apart from those elsewhere. */
const transcriptPlace = 'transcript';

/** How long ago, and whether that is counted in seconds. */
function lastActivity(at: string, now: number): { text: string; seconds: boolean } {
  const then = Date.parse(at);
  if (!Number.isFinite(then)) return { text: '', seconds: false };
  // Rounded before the unit is chosen, as the run's clocks are: "59 s ago" is followed by "1 min ago".
  const seconds = Math.max(0, Math.round((now - then) / 1000));
  return seconds < 60 ? { text: `${seconds} s ago`, seconds: true } : { text: timeAgo(at, new Date(now)), seconds: false };
}

/** How long ago the run started at `from` last did something, drawn alone on the run's clock. */
function LastActivity({ at, from }: { at: string; from: string }) {
  const { text, seconds } = lastActivity(at, useDurationOnRunClock(at, from, transcriptPlace));
  return text ? (
    <span class="faint small">
      · last activity <span class={classNames('last-activity', seconds && 'ticking')}>{text}</span>
    </span>
  ) : null;
}

/** The cursor after a live run's last turn, blinking on the run's clock. */
function Cursor({ from }: { from: string }) {
  return <span class={classNames('cursor', !useBlinkOn(from, transcriptPlace) && 'off')}>▌</span>;
}

/** What the panel shows as the run's state: a live run whose TKH went away reads disconnected. */
function shownStatus(s: WorkSession, connected: boolean): string {
  return !connected && isLive(s) ? 'disconnected' : s.status;
}

function Banner({ s, status }: { s: WorkSession; status: string }) {
  const { gates, focusTkh, openInTkh } = useWork();
  const open = (
    <button type="button" class="btn ghost" onClick={() => void openInTkh(s).catch(() => {})}>
      Open in TKH
    </button>
  );
  switch (status) {
    case 'waiting': {
      const question = gateText(gates[s.conversation]);
      return (
        <div class="transcript-banner w-waiting">
          <Icon name="hand" size={15} />
          <span>TKH is asking for permission.</span>
          {question && <code>{question}</code>}
          <span class="spacer" />
          <button type="button" class="btn primary" onClick={() => void focusTkh(s).catch(() => {})}>
            {bringTkhForward.label}
          </button>
        </div>
      );
    }
    case 'done':
      return (
        <div class="transcript-banner w-done">
          <Icon name="check" size={15} />
          <span>
            Finished. {s.summary ? 'Summary posted to the ticket.' : 'No summary block; its last message was posted.'}
          </span>
        </div>
      );
    case 'disconnected':
      return (
        <div class="transcript-banner w-failed">
          <Icon name="alert" size={15} />
          <span>TKH closed. The conversation is saved in TKH.</span>
          <span class="spacer" />
          {open}
        </div>
      );
    case 'paused':
      return isClosedInTkh(s) ? (
        <div class="transcript-banner w-stale">
          <Icon name="pause" size={15} />
          <span>Its conversation was closed in TKH.</span>
        </div>
      ) : (
        <div class="transcript-banner w-stale">
          <Icon name="pause" size={15} />
          <span>Paused in TKH: its folder isn't open there.</span>
          <span class="spacer" />
          {open}
        </div>
      );
    case 'failed':
      return (
        <div class="transcript-banner w-failed">
          <Icon name="x" size={15} />
          <span>Failed: {s.error || 'TKH gave no reason.'}</span>
        </div>
      );
    case 'cancelled':
      return (
        <div class="transcript-banner w-stale">
          <Icon name="x" size={15} />
          <span>Cancelled.</span>
        </div>
      );
    default:
      return null;
  }
}

function OpenTranscript({ s }: { s: WorkSession }) {
  const work = useWork();
  const { tkh, loadTranscript, openTranscript, focusTkh, openInTkh, cancelWork } = work;
  const [loading, setLoading] = useState(true);
  const body = useRef<HTMLDivElement>(null);
  const connected = tkh?.status === 'connected';
  const latest = useRef({ s, loadTranscript });
  latest.current = { s, loadTranscript };

  useEffect(() => {
    let gone = false;
    setLoading(true);
    void latest.current
      .loadTranscript(latest.current.s)
      .catch(() => {})
      .finally(() => gone || setLoading(false));
    return () => {
      gone = true;
    };
  }, [s.conversation, s.window, connected]);

  const turns = useTranscript(s.conversation) as readonly LiveTurn[];
  const scroll = useTranscriptScroll(body, turns.length, contentSize(turns));
  const status = shownStatus(s, connected);
  const live = isLive(s);
  const agent = s.agent_name || 'Agent';
  const tkhWords = tkhButtonWords(s);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'End' || isTypingTarget(event.target)) return;
    event.preventDefault();
    scroll.toEnd();
  };

  return (
    <aside class="tpanel transcript" aria-label={`Transcript of ${s.key}`} onKeyDown={onKeyDown}>
      <div class="tpanel-head">
        <span class="key">{s.key}</span>
        <span class="faint small ellipsis">
          {s.agent_name || s.agent || 'agent'} · <WorkMark status={s.status} label={runMarkLabel(s)} />
          {live && (
            <>
              {' '}
              <RunningTime from={s.started_at} place={transcriptPlace} />
            </>
          )}
        </span>
        <span class="spacer" />
        <button
          type="button"
          class="btn-mini"
          title={tkhWords.title}
          onClick={() => void (opensFolderInTkh(s) ? openInTkh(s) : focusTkh(s)).catch(() => {})}
        >
          <Icon name="open" size={12} /> {tkhWords.label}
        </button>
        <button type="button" class="icon-btn" title="Close (Esc)" onClick={() => openTranscript(null)}>
          <Icon name="x" size={14} />
        </button>
      </div>
      <Banner s={s} status={status} />
      <div
        class="transcript-body"
        role="region"
        aria-label="Conversation"
        aria-busy={loading}
        tabIndex={0}
        ref={body}
        onScroll={scroll.onScroll}
      >
        {turns.length === 0 ? (
          loading || s.status === 'starting' ? (
            <div class="skeleton" role="status" aria-label="Connecting">
              <span />
              <span />
              <span />
            </div>
          ) : (
            <p class="faint">Nothing to show yet. The conversation is in TKH.</p>
          )
        ) : (
          <>
            {turns.slice(scroll.first).map((t, n) => (
              <TranscriptTurn key={t.id ?? scroll.first + n} t={t} first={scroll.first + n === 0} agent={agent} />
            ))}
            {live && <Cursor from={s.started_at} />}
          </>
        )}
      </div>
      {scroll.newOutput && (
        <button type="button" class="new-output" onClick={scroll.toEnd}>
          <Icon name="down" size={12} /> New output <Kbd>End</Kbd>
        </button>
      )}
      <div class="transcript-foot">
        <WorkMark status={s.status} label={runMarkLabel(s)} />
        <LastActivity at={s.last_event_at} from={s.started_at} />
        <span class="spacer" />
        {live && (
          <button type="button" class="btn ghost" onClick={() => void cancelWork(s).catch(() => {})}>
            Cancel
          </button>
        )}
      </div>
    </aside>
  );
}

/** The transcript of the ticket the work provider names; a fresh panel for each ticket. */
export function TranscriptPanel() {
  const { transcriptTask } = useWork();
  const s = useSessionFor(transcriptTask);
  return s ? <OpenTranscript key={s.task_id} s={s} /> : null;
}
