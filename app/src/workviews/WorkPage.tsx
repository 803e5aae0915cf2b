// The Work view: the tickets agents work on, here and on other desks, grouped by what they need,
// with filters and keys; the phone's requests, the autopilot strip and the activity feed.
import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { EmptyState, Icon, Kbd } from '../components';
import { classNames, isTypingTarget, textOf, useNow } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { useStore } from '../store';
import { canManage } from '../tickets';
import { AutopilotStrip } from './AutopilotStrip';
import {
  durationText,
  groupRuns,
  hasRetries,
  mergeRuns,
  opensFolderInTkh,
  runMarkLabel,
  storedText,
  storeText,
  useSessionList,
  useWork,
  WorkMark,
  workAsked,
  type RunGroups,
  type RunRow,
  type WorkSession,
} from '../work';
import { PhoneRequests } from './PhoneRequests';
import { canStopRun, runActionErrorText, staleNote } from './runRecord';
import { bringTkhForward, tkhButtonWords, type TkhButtonWords } from './tkhButton';
import { WorkFeed } from './WorkFeed';
import { useDurationNow } from './useDurationNow';
import { readWorkFilters, workFiltersKey, type WorkFilters } from './workList';
import { clockTime } from '../format';

type Row = RunRow<WorkSession>;

const groupTitles: readonly [keyof RunGroups<Row>, string][] = [
  ['needsYou', 'Needs you'],
  ['running', 'Running'],
  ['stale', 'Stale'],
  ['doneToday', 'Done today'],
];

function storedFilters(): WorkFilters {
  return readWorkFilters(storedText(workFiltersKey));
}

/** Whether the row stays under the filter text. */
function matches(row: Row, text: string): boolean {
  const wanted = text.trim().toLowerCase();
  const haystack = [row.key, row.title, row.agent, row.desk, row.who, row.askedBy, row.preview].map((v) => v ?? '').join(' ');
  return wanted === '' || haystack.toLowerCase().includes(wanted);
}

/** Whether the element is one of the list's rows, not a control inside one. */
function isRowOf(list: HTMLElement | null, element: EventTarget | null): boolean {
  return element instanceof Element && element.matches('.work-item') && list?.contains(element) === true;
}

/** "/" anywhere outside a typing target focuses the target, while no dialog is open. */
export function SlashToFocus({ target }: { target: { current: HTMLElement | null } }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '/' || e.ctrlKey || e.altKey || isTypingTarget(e.target)) return;
      if (document.querySelector('[role="dialog"]')) return;
      e.preventDefault();
      target.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [target]);
  return null;
}

export function WorkPage() {
  const work = useWork();
  const sessions = useSessionList();
  const store = useStore();
  const nav = useNav();
  const now = useNow(60_000);
  const [text, setText] = useState('');
  // By id, so that the highlight follows a run that moves group; its place is kept for when the run leaves the list.
  const [selected, setSelected] = useState<{ id: string | null; index: number }>({ id: null, index: 0 });
  const [filters, setFilters] = useState(storedFilters);
  const [closing, setClosing] = useState<number | null>(null);
  const filterBox = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => work.refreshRemote(), []);

  const desk = textOf(work.settings?.desk_label) || textOf(store.settings?.desk_label) || '';
  const meId = typeof store.me?.id === 'number' ? store.me.id : null;
  // The provider keeps the service's records as it read them; the list reads them as records.
  const remote = work.remote;
  const merged = mergeRuns(sessions, remote, { desk, meId, ...filters });
  const rows = merged.filter((row) => matches(row, text));
  const groups = groupRuns(rows, now);
  const shown = groupTitles.map(([name, title]) => ({ title, rows: groups[name] })).filter((g) => g.rows.length > 0);
  const ordered = shown.flatMap((g) => g.rows);
  const found = ordered.findIndex((row) => row.id === selected.id);
  const current = found >= 0 ? found : Math.min(selected.index, Math.max(ordered.length - 1, 0));
  const select = (index: number) => setSelected({ id: ordered[index]?.id ?? null, index });
  const offline = work.remoteError !== '';
  // Read before this render redraws the rows: a row that moves group is drawn anew, and the focus would drop to the page.
  const rowFocused = isRowOf(list.current, document.activeElement);

  const setFilter = (name: keyof WorkFilters) => {
    const next = { ...filters, [name]: !filters[name] };
    setFilters(next);
    setSelected({ id: null, index: 0 });
    // A refused write leaves the filters to this page only.
    storeText(workFiltersKey, JSON.stringify(next));
  };
  const focusRow = (index: number) => {
    select(index);
    list.current?.querySelectorAll<HTMLElement>('.work-item')[index]?.focus();
  };
  useLayoutEffect(() => {
    if (rowFocused && found >= 0 && !list.current?.contains(document.activeElement)) focusRow(found);
  });
  const open = (row: Row) => {
    nav.openTicket(row.task_id);
    if (row.local?.conversation) work.openTranscript(row.task_id);
  };
  const tkh = (row: Row) => {
    if (!row.local) return;
    void (opensFolderInTkh(row.local) ? work.openInTkh(row.local) : work.focusTkh(row.local)).catch(() => {});
  };

  const closeAbandoned = async (row: Row) => {
    const record = row.remote;
    if (!record || closing !== null) return;
    if (!window.confirm(`Close ${row.key} as abandoned? It has had no news for a long time. The ticket is not changed.`)) return;
    setClosing(record.id);
    try {
      await api.work.cancel(record.id, 'Closed as abandoned from the Work tab');
      work.refreshRemote();
    } catch (failure) {
      work.toast({ kind: 'failed', title: `Could not close ${row.key}`, body: runActionErrorText(failure, 'cancel') });
    } finally {
      setClosing(null);
    }
  };
  const mayClose = (row: Row) => row.stale && !!row.remote && canStopRun(row.remote, meId, canManage(store.me));

  // The list's keys act in the filter box and on the rows; every other control keeps its own.
  const onKeyDown = (e: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    const inBox = e.target === filterBox.current;
    if (e.key === 'Escape' && text !== '' && (inBox || !isTypingTarget(e.target))) {
      setText('');
      e.stopPropagation();
      return;
    }
    if (inBox) {
      if (e.key === 'ArrowDown' && ordered.length > 0) {
        e.preventDefault();
        focusRow(0);
      }
      return;
    }
    if (!isRowOf(list.current, e.target)) return;
    const row = ordered[current];
    if (e.key === 'ArrowDown') focusRow(Math.min(current + 1, ordered.length - 1));
    else if (e.key === 'ArrowUp' && current === 0) filterBox.current?.focus();
    else if (e.key === 'ArrowUp') focusRow(current - 1);
    else if (e.key === 'Enter' && row) open(row);
    else if ((e.key === 'o' || e.key === 'O') && !e.ctrlKey && !e.altKey && row?.local) tkh(row);
    else return;
    e.preventDefault();
  };

  return (
    <div class="page work-page" onKeyDown={onKeyDown}>
      <SlashToFocus target={filterBox} />
      <header class="page-head">
        <h1>Work</h1>
        <div class="sub">Tickets being worked by agents, here and on other desks, and what automation did.</div>
        <div class="row-start">
          <div class="work-show" role="group" aria-label="Show">
            <button type="button" class="btn ghost small" aria-pressed={filters.mine} title="Only work I started" onClick={() => setFilter('mine')}>
              <Icon name={filters.mine ? 'check' : 'mine'} size={13} /> Mine
            </button>
            <button
              type="button"
              class="btn ghost small"
              aria-pressed={filters.thisMachine}
              title={`Only work on ${desk || 'this computer'}`}
              onClick={() => setFilter('thisMachine')}
            >
              <Icon name={filters.thisMachine ? 'check' : 'board'} size={13} /> This machine
            </button>
          </div>
          <label class="search-box work-filter" title="Filter (/)">
            <Icon name="search" size={13} />
            <input ref={filterBox} type="search" placeholder="Filter" aria-label="Filter the work list" value={text} onInput={(e) => setText(e.currentTarget.value)} />
            <Kbd>/</Kbd>
          </label>
        </div>
      </header>
      {offline && (
        <p class="work-offline" role="status">
          <Icon name="clock" size={13} /> Can't reach Brindlewick. This computer's runs are shown; other desks
          {work.remoteAt !== null ? ` as last seen at ${clockTime(new Date(work.remoteAt))}` : ' are not known yet'}.
        </p>
      )}
      <AutopilotStrip />
      <PhoneRequests />
      <div class="work-body">
        <div class="work-main">
          {merged.length === 0 ? (
            <EmptyState title="Nothing running." icon="play">
              <StartHint />
            </EmptyState>
          ) : ordered.length === 0 ? (
            <EmptyState title="Nothing matches the filter." icon="search">
              <button type="button" class="link" onClick={() => setText('')}>
                Clear it
              </button>{' '}
              (Esc).
            </EmptyState>
          ) : (
            <div class="work-list" role="listbox" aria-label="Work" ref={list}>
              {shown.map((g) => (
                <div key={g.title} role="group" aria-label={`${g.title} (${g.rows.length})`}>
                  <div class="group-head">{`${g.title} (${g.rows.length})`}</div>
                  {g.rows.map((row) => {
                    const index = ordered.indexOf(row);
                    return (
                      <WorkItem
                        key={row.id}
                        row={row}
                        now={now}
                        on={index === current}
                        dimmed={offline && !row.local}
                        lastSeen={offline && work.remoteAt !== null ? clockTime(new Date(work.remoteAt)) : null}
                        onSelect={() => select(index)}
                        onOpen={() => open(row)}
                        onTkh={() => tkh(row)}
                        onRetry={() => void workAsked(work, null, row.task_id, store.setBanner)}
                        close={mayClose(row) ? { busy: closing === row.remote?.id, run: () => void closeAbandoned(row) } : null}
                      />
                    );
                  })}
                </div>
              ))}
            </div>
          )}
        </div>
        <WorkFeed />
      </div>
    </div>
  );
}

/** How to start work: keys on a computer; a phone, which shows no key caps, asks a desk instead. */
function StartHint() {
  if (isPhone) {
    return (
      <>
        Open a ticket and press <b>Ask a desk to work this</b>.
      </>
    );
  }
  return (
    <>
      Open a ticket and press <Kbd>Ctrl</Kbd>
      <Kbd>Shift</Kbd>
      <Kbd>W</Kbd>, or <Kbd>Ctrl</Kbd>
      <Kbd>K</Kbd> then <b>&gt; Work…</b>
    </>
  );
}

interface WorkItemProps {
  row: Row;
  now: number;
  on: boolean;
  dimmed: boolean;
  lastSeen: string | null;
  onSelect: () => void;
  onOpen: () => void;
  onTkh: () => void;
  onRetry: () => void;
  /** "Close as abandoned", for a stale run of the service the person may stop. */
  close: { busy: boolean; run: () => void } | null;
}

function rowModel(row: Row): string {
  return row.local?.model || row.remote?.model || '';
}

/** How long the run took, or has gone so far, counted on alone while it runs. */
function RunDuration({ row }: { row: Row }) {
  const now = useDurationNow(row.started_at, !row.ended_at);
  const duration = durationText(row.started_at, row.ended_at ?? now);
  return duration ? (
    <>
      {' · '}
      <span class="nowrap">{duration}</span>
    </>
  ) : null;
}

/** Where and how the run works; it may wrap, but never inside its duration. */
function RunLine({ row }: { row: Row }) {
  const what = row.mcp ? `${row.agent} on ${row.desk}${row.remote?.model ? ` · ${row.remote.model}` : ''}` : `${row.desk} · ${row.run}`;
  return (
    <span class="work-run faint" title={row.note ?? undefined}>
      {`${what}${row.note ? ' *' : ''}`}
      <RunDuration row={row} />
    </span>
  );
}

function LocalNote({ s }: { s: WorkSession }) {
  if (s.status === 'failed') return <span class="w-failed">failed: “{s.error || 'no reason given'}”</span>;
  if (s.status === 'done') {
    const suggestions = s.proposals > 0 ? `${s.proposals} suggestion${s.proposals === 1 ? '' : 's'}` : '';
    return <span>{[s.moved_to, suggestions].filter(Boolean).join(' · ') || 'done'}</span>;
  }
  return s.preview ? <span class="work-preview">“{s.preview}”</span> : null;
}

function ServerNote({ row, lastSeen }: { row: Row; lastSeen: string | null }) {
  const where = row.mcp ? '(agent session)' : row.otherDesk ? '(another desk)' : '(on record)';
  return (
    <span>
      {where}
      {row.who && ` · ${row.who}`}
      {lastSeen && ` · last seen ${lastSeen}`}
    </span>
  );
}

/** A live run's button is short; a paused one's says what it does there. */
function rowTkhWords(s: WorkSession): TkhButtonWords {
  return s.status === 'paused' ? tkhButtonWords(s) : { ...bringTkhForward, label: 'TKH' };
}

function TkhButton({ words, onClick }: { words: TkhButtonWords; onClick: (e: Event) => void }) {
  return (
    <button type="button" class="btn ghost small" tabIndex={-1} title={words.title} onClick={onClick}>
      {words.label} <Kbd>O</Kbd>
    </button>
  );
}

function WorkItem({ row, now, on, dimmed, lastSeen, onSelect, onOpen, onTkh, onRetry, close }: WorkItemProps) {
  const stale = row.remote ? staleNote(row.remote, now) : null;
  const s = row.local;
  const model = rowModel(row);
  const stop = (act: () => void) => (e: Event) => {
    e.stopPropagation();
    act();
  };
  return (
    <div
      role="option"
      aria-selected={on}
      tabIndex={on ? 0 : -1}
      class={classNames('work-item', on && 'on', row.stale && 'stale', dimmed && 'dimmed')}
      onClick={() => {
        onSelect();
        onOpen();
      }}
      onFocus={onSelect}
    >
      <WorkMark status={row.status} label={row.local ? runMarkLabel(row.local) : undefined} />
      <span class="key">{row.key}</span>
      <span class="work-title">
        <span class="ellipsis">{row.title}</span>
        {row.autopilot && (
          <span class="chip autopilot-chip" title="Started by autopilot">
            Autopilot{model && ` · ${model}`}
          </span>
        )}
      </span>
      <RunLine row={row} />
      <span class="work-note small">
        {s ? <LocalNote s={s} /> : <ServerNote row={row} lastSeen={lastSeen} />}
        {row.askedBy && ` · asked by ${row.askedBy}`}
        {row.note && ` · ${row.note}`}
        {stale && ` · ${stale}`}
        {s && hasRetries(s) && <span class="w-waiting"> · can't reach Brindlewick, will write back</span>}
      </span>
      <span class="work-item-actions">
        {s && (s.status === 'failed' || s.status === 'cancelled') && (
          <button type="button" class="btn ghost small" tabIndex={-1} onClick={stop(onRetry)}>
            Try again
          </button>
        )}
        {s && ['waiting', 'running', 'paused'].includes(s.status) && <TkhButton words={rowTkhWords(s)} onClick={stop(onTkh)} />}
        {close && (
          <button
            type="button"
            class="btn ghost small"
            tabIndex={-1}
            disabled={close.busy}
            title="End this run's record: nobody is working on it"
            onClick={stop(close.run)}
          >
            {close.busy ? 'Closing…' : 'Close as abandoned'}
          </button>
        )}
      </span>
    </div>
  );
}
