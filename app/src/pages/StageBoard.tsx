// A project's board: one row of stage columns per workflow, cards dragged between stages.
import { useCallback, useMemo, useState } from 'preact/hooks';
import { Icon } from '../components';
import { classNames, numberOf, useVirtualRows } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import type { Stage, Ticket } from '../tickets';
import { BoardCard, DoneStrip, useCardFlags, type BoardCardProps } from './BoardCard';
import { textOrEmpty } from './fields';

/** At most this many done tickets show in a done column; the others are in the list view. */
const doneShown = 20;

/** A card's height before any is measured: a two-line title and a row of labels. */
const cardEstimate = 96;

export interface StageBoardProps {
  stages: readonly Stage[];
  tickets: readonly Ticket[];
  all: readonly Ticket[];
  focus?: number;
  programId?: number;
  projectId: number;
  hideDone: boolean;
  stripCounts: Record<number, number>;
  onShowDone: () => void;
}

const positionOf = (t: Ticket) => numberOf(t.position) ?? 0;

/** The tickets a stage's column shows and how many done ones it leaves out. */
export interface StageColumn {
  shown: Ticket[];
  hidden: number;
}

const noTickets: StageColumn = { shown: [], hidden: 0 };

function stageColumn(stage: Stage, inStage: Ticket[]): StageColumn {
  if (stage.category !== 'done') return { shown: inStage.sort((a, b) => positionOf(a) - positionOf(b)), hidden: 0 };
  const newest = inStage.sort((a, b) => textOrEmpty(b.updated_at).localeCompare(textOrEmpty(a.updated_at)));
  return { shown: newest.slice(0, doneShown), hidden: Math.max(0, newest.length - doneShown) };
}

function byStage(tickets: readonly Ticket[]): Map<number | undefined, Ticket[]> {
  const found = new Map<number | undefined, Ticket[]>();
  for (const t of tickets) {
    const held = found.get(t.stage);
    if (held) held.push(t);
    else found.set(t.stage, [t]);
  }
  return found;
}

/**
 * Every stage's column and count, worked out once per change of the tickets rather than by each
 * column on every draw: a big project has thousands.
 */
export function useStageColumns(stages: readonly Stage[], tickets: readonly Ticket[], all: readonly Ticket[]) {
  const columns = useMemo(() => {
    const grouped = byStage(tickets);
    return new Map(stages.map((s) => [s.id, stageColumn(s, grouped.get(s.id) ?? [])]));
  }, [stages, tickets]);
  const counts = useMemo(() => new Map([...byStage(all)].map(([stage, held]) => [stage, held.length])), [all]);
  return {
    columnOf: (stage: Stage) => columns.get(stage.id) ?? noTickets,
    countOf: (stage: Stage) => counts.get(stage.id) ?? 0,
  };
}

/** Stages grouped by workflow, in the order the workflows first occur. */
function workflowRows(stages: readonly Stage[]): Stage[][] {
  const rows = new Map<number, Stage[]>();
  for (const s of stages) rows.set(s.workflow, [...(rows.get(s.workflow) ?? []), s]);
  return [...rows.values()];
}

/** The count of a stage's tickets with its limit; marked over when it exceeds it. */
export function StageCount({ stage, count }: { stage: Stage; count: number }) {
  const limit = numberOf(stage.wip_limit);
  if (limit === null) return <span class="count">{count}</span>;
  return (
    <span class={classNames('count', count > limit && 'over')} title={`Work-in-progress limit ${limit}`}>
      {count} / {limit}
    </span>
  );
}

export function NewInStage({ stage, programId, projectId }: { stage: Stage; programId?: number; projectId: number }) {
  const nav = useNav();
  return (
    <button
      type="button"
      class="icon-btn"
      title={`New ticket in ${stage.name ?? ''}`}
      aria-label={`New ticket in ${stage.name ?? ''}`}
      onClick={() => nav.newTicket({ program: programId, project: projectId, stage: stage.id })}
    >
      <Icon name="plus" size={14} />
    </button>
  );
}

export interface ColumnBodyProps {
  /** The column's tickets, in the order shown. */
  tickets: readonly Ticket[];
  focus?: number;
  /** Shown in place of cards when there are none. */
  empty: string;
  /** Shown under the cards, when given. */
  note?: string;
  /** What the cards show of their place when the column holds more than one project or stage. */
  placeOf?: (t: Ticket) => Pick<BoardCardProps, 'projectName' | 'stageChip'>;
  onDragStart?: (t: Ticket) => void;
  onDragEnd?: () => void;
}

/** A column's cards; only those near the view are drawn. */
export function ColumnBody({ tickets, focus, empty, note, placeOf, onDragStart, onDragEnd }: ColumnBodyProps) {
  const { flagsOf, onOpen } = useCardFlags();
  const keys = useMemo(() => tickets.map((t) => t.id), [tickets]);
  const cards = useVirtualRows<HTMLDivElement>({ keys, estimate: cardEstimate, reveal: focus });
  return (
    <div class="column-body" ref={cards.ref}>
      {cards.before > 0 && <div class="column-spacer" aria-hidden="true" style={{ height: `${cards.before}px` }} />}
      {tickets.slice(cards.start, cards.end).map((t) => (
        <BoardCard
          key={t.id}
          t={t}
          focus={focus === t.id}
          {...placeOf?.(t)}
          {...flagsOf(t)}
          onOpen={onOpen}
          onDragStart={onDragStart}
          onDragEnd={onDragEnd}
        />
      ))}
      {cards.after > 0 && <div class="column-spacer" aria-hidden="true" style={{ height: `${cards.after}px` }} />}
      {tickets.length === 0 && <div class="column-empty">{empty}</div>}
      {note && <div class="column-empty">{note}</div>}
    </div>
  );
}

/** A stage's column body on a project board. */
export function StageColumnBody({ column, count, focus, onDragStart, onDragEnd }: {
  column: StageColumn;
  count: number;
  focus?: number;
  onDragStart?: (t: Ticket) => void;
  onDragEnd?: () => void;
}) {
  return (
    <ColumnBody
      tickets={column.shown}
      focus={focus}
      empty={count > 0 ? 'None match the filter' : 'Empty'}
      note={column.hidden > 0 ? `${column.hidden} older done tickets are in the list view` : undefined}
      onDragStart={onDragStart}
      onDragEnd={onDragEnd}
    />
  );
}

export function StageBoard({ stages, tickets, all, focus, programId, projectId, hideDone, stripCounts, onShowDone }: StageBoardProps) {
  const { move } = useStore();
  const { columnOf, countOf } = useStageColumns(stages, tickets, all);
  const [dragged, setDragged] = useState<Ticket | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const accepts = (s: Stage) => dragged !== null && s.workflow === dragged.stage_workflow_id && s.id !== dragged.stage;
  const endDrag = useCallback(() => {
    setDragged(null);
    setOver(null);
  }, []);

  return (
    <div class="board-wrap">
      {workflowRows(stages).map((row) => (
        <div class="board" key={row[0].workflow}>
          {row.map((s) => {
            if (s.category === 'done' && hideDone) {
              return <DoneStrip key={s.id} name={s.name ?? ''} count={stripCounts[s.id] ?? 0} onShow={onShowDone} />;
            }
            const ok = accepts(s);
            return (
              <section
                key={s.id}
                class={classNames('column', ok && 'drop-ok', ok && over === s.id && 'drop-over')}
                aria-label={s.name}
                onDragOver={(event) => {
                  if (!ok) return;
                  event.preventDefault();
                  setOver(s.id);
                }}
                onDragLeave={() => over === s.id && setOver(null)}
                onDrop={(event) => {
                  event.preventDefault();
                  if (ok && dragged) void move(dragged, s);
                  endDrag();
                }}
              >
                <div class="column-head">
                  <span class={`dot cat-${s.category ?? ''}`} />
                  {s.name}
                  <StageCount stage={s} count={countOf(s)} />
                  <NewInStage stage={s} programId={programId} projectId={projectId} />
                </div>
                <StageColumnBody
                  column={columnOf(s)}
                  count={countOf(s)}
                  focus={focus}
                  onDragStart={setDragged}
                  onDragEnd={endDrag}
                />
              </section>
            );
          })}
        </div>
      ))}
    </div>
  );
}
