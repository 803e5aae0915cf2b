// A project's board: one row of stage columns per workflow, cards dragged between stages.
import { useCallback, useState } from 'preact/hooks';
import { Icon } from '../components';
import { classNames, useVirtualRows } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import type { Stage, Ticket } from '../tickets';
import { BoardCard, DoneStrip, useCardFlags } from './BoardCard';
import { numberOf, textOrEmpty } from './fields';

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

/** The tickets a column shows and how many done ones it leaves out. */
function columnTickets(stage: Stage, tickets: readonly Ticket[]): { shown: Ticket[]; hidden: number } {
  const inStage = tickets.filter((t) => t.stage === stage.id);
  if (stage.category !== 'done') return { shown: inStage.sort((a, b) => positionOf(a) - positionOf(b)), hidden: 0 };
  const newest = inStage.sort((a, b) => textOrEmpty(b.updated_at).localeCompare(textOrEmpty(a.updated_at)));
  return { shown: newest.slice(0, doneShown), hidden: Math.max(0, newest.length - doneShown) };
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

export function ColumnBody({ stage, tickets, all, focus, onDragStart, onDragEnd }: {
  stage: Stage;
  tickets: readonly Ticket[];
  all: readonly Ticket[];
  focus?: number;
  onDragStart?: (t: Ticket) => void;
  onDragEnd?: () => void;
}) {
  const { shown, hidden } = columnTickets(stage, tickets);
  const anyInStage = all.some((t) => t.stage === stage.id);
  const { flagsOf, onOpen } = useCardFlags();
  const cards = useVirtualRows<HTMLDivElement>({
    keys: shown.map((t) => t.id),
    estimate: cardEstimate,
    reveal: focus,
  });
  return (
    <div class="column-body" ref={cards.ref}>
      {cards.before > 0 && <div class="column-spacer" aria-hidden="true" style={{ height: `${cards.before}px` }} />}
      {shown.slice(cards.start, cards.end).map((t) => (
        <BoardCard
          key={t.id}
          t={t}
          focus={focus === t.id}
          {...flagsOf(t)}
          onOpen={onOpen}
          onDragStart={onDragStart}
          onDragEnd={onDragEnd}
        />
      ))}
      {cards.after > 0 && <div class="column-spacer" aria-hidden="true" style={{ height: `${cards.after}px` }} />}
      {shown.length === 0 && <div class="column-empty">{anyInStage ? 'None match the filter' : 'Empty'}</div>}
      {hidden > 0 && <div class="column-empty">{hidden} older done tickets are in the list view</div>}
    </div>
  );
}

export function StageBoard({ stages, tickets, all, focus, programId, projectId, hideDone, stripCounts, onShowDone }: StageBoardProps) {
  const { move } = useStore();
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
                  <StageCount stage={s} count={all.filter((t) => t.stage === s.id).length} />
                  <NewInStage stage={s} programId={programId} projectId={projectId} />
                </div>
                <ColumnBody stage={s} tickets={tickets} all={all} focus={focus} onDragStart={setDragged} onDragEnd={endDrag} />
              </section>
            );
          })}
        </div>
      ))}
    </div>
  );
}
