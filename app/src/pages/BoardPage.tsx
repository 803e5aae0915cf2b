// A saved board: the service's columns of tickets from several projects, kept fresh.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api, type BoardPref } from '../api';
import { EmptyState, ErrorNote, Icon, SpinnerRow } from '../components';
import { SavedBoardDialog } from '../dialogs';
import { errorText } from '../errors';
import { classNames, numberOf, useLatestCall, type JsonObject } from '../lib';
import { clampIndex, isPhone } from '../phone';
import { scopeText, useStore, type Scope } from '../store';
import { ticketKey, type Ticket } from '../tickets';
import { useWork } from '../work';
import { DoneControls, DoneStrip } from './BoardCard';
import { ColumnsDialog } from './ColumnsDialog';
import { textOrEmpty } from './fields';
import { HiddenDone, useSwipe } from './PhoneStageBoard';
import { dropStage, moveCard, noStageText, type BoardCards, type LayoutColumn } from './columns';
import { ColumnBody } from './StageBoard';

const boardReadEvery = 60_000;
const boardChangeDelay = 2_000;

const scopeOf = (board: JsonObject): Scope => {
  const scope = (board.scope ?? {}) as Partial<Scope>;
  return { programs: scope.programs ?? [], projects: scope.projects ?? [] };
};

/** What a card shows of where it is: its project, and its stage when the column holds several. */
const placeIn = (c: LayoutColumn) => (t: Ticket) => ({
  projectName: textOrEmpty(t.project_name),
  stageChip: c.stages.length > 1 ? textOrEmpty(t.stage_name) : undefined,
});

function doneText(cards: BoardCards, hideDone: boolean): string {
  if (hideDone) return 'Done is hidden.';
  const days = cards.done_days;
  if (days === null || days === undefined) return 'Every Done ticket is shown.';
  return `Done ones are those of the last ${days === 1 ? '24 hours' : `${days} days`}.`;
}

/** Reads the cards now, every minute, and two seconds after the last change batch that touches the board. */
function useCards(boardId: number) {
  const { feed } = useStore();
  const [cards, setCards] = useState<BoardCards | null>(null);
  const [error, setError] = useState('');
  const reader = useLatestCall(
    () => api.savedBoards.cards(boardId) as Promise<BoardCards>,
    (answer: BoardCards) => {
      setCards(answer);
      setError('');
    },
    (failure) => setError(errorText(failure)),
  );
  const read = () => reader.call();
  useEffect(() => {
    setCards(null);
    setError('');
    read();
    const timer = setInterval(read, boardReadEvery);
    return () => clearInterval(timer);
  }, [boardId]);

  const held = useRef(cards);
  held.current = cards;
  const pending = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(pending.current), []);
  useEffect(() => {
    if (feed.n === 0 || !touchesBoard(feed.events, held.current)) return;
    clearTimeout(pending.current);
    pending.current = setTimeout(read, boardChangeDelay);
  }, [feed.n]);

  return { cards, setCards, error, read };
}

/** True when a change names a ticket on the board or a project of one of its stages. */
function touchesBoard(events: readonly { task: number; [m: string]: unknown }[], cards: BoardCards | null): boolean {
  if (!cards) return false;
  const tickets = new Set((cards.columns ?? []).flatMap((c) => c.tickets.map((t) => t.id)));
  const projects = new Set((cards.stages ?? []).map((s) => s.project).filter((p) => p !== null));
  return events.some((e) => {
    const project = numberOf(e.project);
    return tickets.has(e.task) || (project !== null && projects.has(project));
  });
}

export function BoardPage({ boardId }: { boardId: number }) {
  const store = useStore();
  const board = store.boards.find((b) => b.id === boardId);
  // The boards are read again once per board asked for: a board made a moment ago may be missing.
  const [reload, setReload] = useState<{ boardId: number; done: boolean } | null>(null);
  const reloaded = reload?.boardId === boardId ? reload : null;
  useEffect(() => {
    if (board || reloaded) return;
    setReload({ boardId, done: false });
    void store.reloadBoards().finally(() => setReload((r) => (r?.boardId === boardId ? { boardId, done: true } : r)));
  }, [board, boardId]);
  if (!board) {
    const gone = reloaded?.done === true && store.loadedAt !== null;
    return (
      <div class="page">
        {gone ? (
          <EmptyState title="This board isn't there any more." icon="alert">
            It may have been deleted. Your boards are in the sidebar.
          </EmptyState>
        ) : (
          <SpinnerRow label="Loading…" />
        )}
      </div>
    );
  }
  return <SavedBoard key={boardId} board={board} boardId={boardId} />;
}

function SavedBoard({ board, boardId }: { board: JsonObject; boardId: number }) {
  const store = useStore();
  const { toast } = useWork();
  const { cards, setCards, error, read } = useCards(boardId);
  const [dialog, setDialog] = useState<'none' | 'board' | 'columns'>('none');
  const [dragged, setDragged] = useState<Ticket | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const [phoneAt, setPhoneAt] = useState(0);
  const endDrag = useCallback(() => {
    setDragged(null);
    setOver(null);
  }, []);

  const hideDone = cards?.hide_done ?? (board.hide_done as boolean | undefined) ?? false;
  const doneDays = cards ? (cards.done_days ?? null) : ((board.done_days as number | null | undefined) ?? 3);
  const scope = scopeText(store.programs, scopeOf(board));

  const setPref = async (pref: BoardPref) => {
    setCards((held) => held && { ...held, ...pref });
    try {
      await api.savedBoards.edit(boardId, { ...pref });
    } catch (failure) {
      store.setBanner(`Could not save the Done setting. ${errorText(failure)}`);
    }
    read();
    void store.reloadBoards();
  };

  const hiddenDone = (c: LayoutColumn) => c.done && hideDone;
  const accepts = (c: LayoutColumn) => dragged !== null && !hiddenDone(c) && !c.stages.includes(dragged.stage ?? -1);

  const drop = (column: LayoutColumn) => {
    const t = dragged;
    endDrag();
    if (!t || !cards || !accepts(column)) return;
    const stage = dropStage(column, t, cards.stages);
    if (!stage) {
      toast({ kind: 'failed', title: `${ticketKey(t)} stays where it is`, body: noStageText(textOrEmpty(t.project_name), column), taskId: t.id });
      return;
    }
    setCards(moveCard(cards, t, column.id, stage));
    void store.move(t, { ...stage }).then(read);
  };

  const columns = cards?.columns ?? [];
  // Tickets without a column to hold them leave nothing to show either.
  const empty =
    cards !== null && (columns.length === 0 || (cards.total === 0 && columns.every((c) => c.tickets.length === 0)));
  const at = clampIndex(phoneAt, columns.length);
  const swipe = useSwipe((step) => setPhoneAt(clampIndex(at + step, columns.length)));

  const columnView = (c: LayoutColumn, extra = '') => {
    const ok = accepts(c);
    return (
      <section
        key={c.id}
        class={classNames('column', extra, ok && 'drop-ok', ok && over === c.id && 'drop-over')}
        aria-label={c.name}
        onDragOver={(event) => {
          if (!ok) return;
          event.preventDefault();
          setOver(c.id);
        }}
        onDrop={(event) => {
          event.preventDefault();
          drop(c);
        }}
      >
        <div class="column-head">
          <span class={`dot cat-${c.category ?? 'backlog'}`} />
          {c.name}
          <span class="count">{c.count ?? c.tickets.length}</span>
        </div>
        {hiddenDone(c) ? (
          <HiddenDone onShow={() => void setPref({ hide_done: false, done_days: doneDays })} />
        ) : (
          <ColumnBody tickets={c.tickets} empty="Empty" placeOf={placeIn(c)} onDragStart={setDragged} onDragEnd={endDrag} />
        )}
      </section>
    );
  };

  return (
    <div class="page project-page mode-board">
      <header class="page-head">
        <div class="eyebrow">Board</div>
        <h1>{textOrEmpty(board.name)}</h1>
        <div class="sub">{scope}</div>
        <div class="row-end">
          <button type="button" class="btn" title="Rename, change what is on it, or delete it" onClick={() => setDialog('board')}>
            <Icon name="settings" size={14} /> Rename / Scope
          </button>
          <button
            type="button"
            class="btn"
            title="Choose the columns: by stage, by category, or your own"
            disabled={!cards}
            onClick={() => setDialog('columns')}
          >
            <Icon name="board" size={14} /> Columns…
          </button>
          <DoneControls pref={{ hide_done: hideDone, done_days: doneDays }} onChange={(p) => void setPref(p)} busy={!cards} />
          <button type="button" class="icon-btn" title="Read the board again" aria-label="Read the board again" onClick={read}>
            <Icon name="refresh" size={14} />
          </button>
        </div>
      </header>
      <ErrorNote text={error} onRetry={read} />
      {!cards && !error && <SpinnerRow label="Loading the board…" />}
      {empty && (
        <EmptyState title="Nothing on this board.">No open ticket, and none done lately, in {scope}.</EmptyState>
      )}
      {cards && !empty && !isPhone && (
        <div class="board-wrap">
          <div class="board">
            {columns.map((c) =>
              hiddenDone(c) ? (
                <DoneStrip key={c.id} name={c.name} count={c.count ?? 0} onShow={() => void setPref({ hide_done: false, done_days: doneDays })} />
              ) : (
                columnView(c)
              ),
            )}
          </div>
        </div>
      )}
      {cards && !empty && isPhone && columns[at] && (
        <div class="phone-board">
          <div class="stage-tabs" role="tablist" aria-label="Columns">
            {columns.map((c, i) => (
              <button key={c.id} type="button" role="tab" aria-selected={i === at} class={i === at ? 'on' : ''} onClick={() => setPhoneAt(i)}>
                {hiddenDone(c) ? `${c.name} (${c.count ?? 0})` : c.name}
              </button>
            ))}
          </div>
          <div {...swipe}>{columnView(columns[at], 'phone-column')}</div>
          <div class="muted small">Move a ticket with Move to in its panel.</div>
        </div>
      )}
      {cards && (cards.hidden ?? 0) > 0 && (
        <div class="muted small pad-row">
          {cards.hidden} more not shown. The most urgent and newest open tickets are shown ({cards.limit} at most);{' '}
          {doneText(cards, hideDone)}
        </div>
      )}
      {dialog === 'board' && <SavedBoardDialog board={board} onClose={() => setDialog('none')} />}
      {dialog === 'columns' && cards && (
        <ColumnsDialog board={board} cards={cards} onClose={() => setDialog('none')} onSaved={read} />
      )}
    </div>
  );
}
