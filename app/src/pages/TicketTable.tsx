// The sortable ticket table; its rows can be selected when the caller holds a selection.
import type { JSX } from 'preact';
import { memo } from 'preact/compat';
import { useMemo, useState } from 'preact/hooks';
import { Avatar, DueChip, Icon, KeyChip, LabelPill, PriorityChip, StageChip } from '../components';
import { formatDate, timeAgo } from '../format';
import { classNames, isTypingTarget, useStableCallback, useVirtualRows } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { assigneeName, ticketKey, type Ticket } from '../tickets';
import { isDone, labelsOf, priorityOf, textOrEmpty } from './fields';
import { defaultSort, nextSort, sortTickets, type SortKey, type TicketSort } from './sort';

export interface TicketTableProps {
  tickets: readonly Ticket[];
  showProject?: boolean;
  initialSort?: TicketSort;
  selection?: readonly number[];
  onSelection?: (ids: readonly number[]) => void;
}

const columns: { key: SortKey; label: string; cls: string }[] = [
  { key: 'key', label: 'Key', cls: 'c-key' },
  { key: 'title', label: 'Title', cls: 'c-title' },
  { key: 'stage', label: 'Stage', cls: 'c-stage' },
  { key: 'priority', label: 'Priority', cls: 'c-prio' },
  { key: 'assignee', label: 'Assignee', cls: 'c-who' },
  { key: 'due', label: 'Due', cls: 'c-due' },
  { key: 'updated', label: 'Updated', cls: 'c-upd' },
];

/** A row's height before any is measured: one line and its padding. */
const rowEstimate = 37;

function DueCell({ t }: { t: Ticket }) {
  if (!t.due_date) return <>—</>;
  return isDone(t) ? <>{formatDate(t.due_date)}</> : <DueChip t={t} />;
}

function focusSibling(row: HTMLElement, step: 1 | -1) {
  const next = step === 1 ? row.nextElementSibling : row.previousElementSibling;
  if (next instanceof HTMLElement) next.focus();
}

interface RowProps {
  t: Ticket;
  moved: boolean;
  open: boolean;
  picked: boolean;
  showProject?: boolean;
  selectable: boolean;
  onOpen: (id: number) => void;
  onToggle: (id: number) => void;
}

/** Drawn again only when its own ticket or flags change: a big project lists thousands. */
const TicketTableRow = memo(function TicketTableRow({ t, moved, open, picked, showProject, selectable, onOpen, onToggle }: RowProps) {
  const onKey = (event: JSX.TargetedKeyboardEvent<HTMLTableRowElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter') onOpen(t.id);
    else if (event.key === ' ' && selectable) onToggle(t.id);
    else if (event.key === 'ArrowDown') focusSibling(event.currentTarget, 1);
    else if (event.key === 'ArrowUp') focusSibling(event.currentTarget, -1);
    else return;
    event.preventDefault();
  };
  return (
    <tr tabIndex={0} class={classNames(moved && 'moved', open && 'on', picked && 'picked')} onClick={() => onOpen(t.id)} onKeyDown={onKey}>
      {selectable && (
        <td class="c-sel" onClick={(event) => event.stopPropagation()}>
          <input
            type="checkbox"
            tabIndex={-1}
            aria-label={`Select ${ticketKey(t)} (Space)`}
            checked={picked}
            onChange={() => onToggle(t.id)}
          />
        </td>
      )}
      <td class="c-key">
        <KeyChip t={t} />
      </td>
      <td class="c-title">
        <div class="ellipsis">{t.title}</div>
        {showProject && textOrEmpty(t.project_name) && <div class="trow-where">{textOrEmpty(t.project_name)}</div>}
        {labelsOf(t).slice(0, 3).map((l) => (
          <LabelPill key={l.id ?? l.name} l={l} />
        ))}
      </td>
      <td class="c-stage">
        <StageChip category={t.stage_category ?? ''} name={textOrEmpty(t.stage_name)} />
      </td>
      <td class="c-prio">
        <PriorityChip p={priorityOf(t)} long />
      </td>
      <td class="c-who">
        {assigneeName(t) ? (
          <>
            <Avatar name={assigneeName(t)} />
            {assigneeName(t)}
          </>
        ) : (
          '—'
        )}
      </td>
      <td class="c-due">
        <DueCell t={t} />
      </td>
      <td class="c-upd">{timeAgo(textOrEmpty(t.updated_at) || null)}</td>
    </tr>
  );
});

/** Stands in for the rows above or below those drawn. */
function SpacerRow({ height, span }: { height: number; span: number }) {
  return (
    <tr class="spacer" aria-hidden="true">
      <td colSpan={span} style={{ height: `${height}px` }} />
    </tr>
  );
}

export function TicketTable({ tickets, showProject, initialSort, selection = [], onSelection }: TicketTableProps) {
  const { moved } = useStore();
  const nav = useNav();
  const [sort, setSort] = useState(initialSort ?? defaultSort);
  const sorted = useMemo(() => sortTickets(tickets, sort), [tickets, sort]);
  const keys = useMemo(() => sorted.map((t) => t.id), [sorted]);
  const rows = useVirtualRows<HTMLTableSectionElement>({ keys, estimate: rowEstimate });
  const picked = new Set(selection);
  const allPicked = sorted.length > 0 && sorted.every((t) => picked.has(t.id));
  const span = columns.length + (onSelection ? 1 : 0);

  const onToggle = useStableCallback((id: number) =>
    onSelection?.(picked.has(id) ? selection.filter((s) => s !== id) : [...selection, id]),
  );
  const onOpen = useStableCallback((id: number) => nav.openTicket(id));
  const selectAll = () => onSelection?.(sorted.map((t) => t.id));

  // Ctrl+A is the page's: it selects the list wherever the focus is, not only inside the table.
  const onTableKey = (event: JSX.TargetedKeyboardEvent<HTMLElement>) => {
    if (!onSelection || isTypingTarget(event.target)) return;
    if (event.key === 'Escape' && selection.length > 0) {
      event.stopPropagation();
      onSelection([]);
    }
  };

  return (
    <div class="table-wrap" onKeyDown={onTableKey}>
      <table class="ttable">
        <thead>
          <tr>
            {onSelection && (
              <th class="c-sel">
                <input
                  type="checkbox"
                  aria-label="Select every ticket shown (Ctrl+A)"
                  title="Select every ticket shown (Ctrl+A)"
                  checked={allPicked}
                  onChange={() => (allPicked ? onSelection([]) : selectAll())}
                />
              </th>
            )}
            {columns.map((c) => {
              const on = sort.key === c.key;
              return (
                <th key={c.key} class={c.cls} aria-sort={on ? (sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}>
                  <button type="button" class="th-btn" onClick={() => setSort(nextSort(sort, c.key))}>
                    <span class="ellipsis">{c.label}</span>
                    {on && <Icon name="arrowDown" size={12} className={sort.dir === 'asc' ? 'flip' : undefined} />}
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody ref={rows.ref}>
          {rows.before > 0 && <SpacerRow height={rows.before} span={span} />}
          {sorted.slice(rows.start, rows.end).map((t) => (
            <TicketTableRow
              key={t.id}
              t={t}
              moved={moved.has(t.id)}
              open={nav.selected === t.id}
              picked={picked.has(t.id)}
              showProject={showProject}
              selectable={!!onSelection}
              onOpen={onOpen}
              onToggle={onToggle}
            />
          ))}
          {rows.after > 0 && <SpacerRow height={rows.after} span={span} />}
        </tbody>
      </table>
    </div>
  );
}
