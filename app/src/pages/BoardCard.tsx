// A ticket on a board, and the Done controls and strip that project and saved boards share.
import type { JSX } from 'preact';
import { memo } from 'preact/compat';
import type { BoardPref } from '../api';
import { Avatar, DueChip, KeyChip, LabelPill, PriorityChip } from '../components';
import { classNames, useStableCallback } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { donePeriods, useStore } from '../store';
import { assigneeName, type Ticket } from '../tickets';
import { labelsOf, priorityOf } from './fields';

export interface BoardCardFlags {
  moved: boolean;
  busy: boolean;
  selected: boolean;
}

export interface BoardCardProps extends BoardCardFlags {
  t: Ticket;
  focus?: boolean;
  onOpen: (id: number) => void;
  onDragStart?: (t: Ticket) => void;
  onDragEnd?: () => void;
  projectName?: string;
  stageChip?: string;
}

/** What the cards of a board read from the store and the navigation, read once for all of them. */
export function useCardFlags() {
  const { moved, busy } = useStore();
  const nav = useNav();
  const onOpen = useStableCallback((id: number) => nav.openTicket(id));
  const flagsOf = (t: Ticket): BoardCardFlags => ({ moved: moved.has(t.id), busy: busy.has(t.id), selected: nav.selected === t.id });
  return { flagsOf, onOpen };
}

/** Drawn again only when its own ticket, flags or callbacks change: a big board has thousands. */
export const BoardCard = memo(function BoardCard({
  t,
  focus,
  moved,
  busy,
  selected,
  onOpen,
  onDragStart,
  onDragEnd,
  projectName,
  stageChip,
}: BoardCardProps) {
  const labels = labelsOf(t).slice(0, 3);
  const who = assigneeName(t);
  const onDrag = (event: JSX.TargetedDragEvent<HTMLElement>) => {
    event.dataTransfer?.setData('text/plain', String(t.id));
    if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
    onDragStart?.(t);
  };
  return (
    <article
      tabIndex={0}
      class={classNames('tcard', moved && 'moved', busy && 'busy', !!focus && 'focus', selected && 'on')}
      draggable={!isPhone && !busy}
      onDragStart={onDrag}
      onDragEnd={() => onDragEnd?.()}
      onClick={() => onOpen(t.id)}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) onOpen(t.id);
      }}
    >
      <div class="row-start">
        <KeyChip t={t} />
        <span class="push" />
        <DueChip t={t} />
        <PriorityChip p={priorityOf(t)} />
      </div>
      <div class="tcard-title">{t.title}</div>
      {(stageChip || projectName) && (
        <div class="row-start small muted">
          {stageChip && <span class="stage-tag">{stageChip}</span>}
          {projectName}
        </div>
      )}
      {(labels.length > 0 || who) && (
        <div class="row-start">
          {labels.map((l) => (
            <LabelPill key={l.id ?? l.name} l={l} />
          ))}
          <span class="push" />
          {who && <Avatar name={who} />}
        </div>
      )}
    </article>
  );
});

export function DoneControls({ pref, onChange, busy }: { pref: BoardPref; onChange: (pref: BoardPref) => void; busy?: boolean }) {
  const days = pref.done_days ?? null;
  return (
    <span class="row-start">
      <label class="check" title="Collapse the Done columns to a strip; their tickets are not loaded">
        <input
          type="checkbox"
          checked={pref.hide_done}
          disabled={busy}
          onChange={(event) => onChange({ hide_done: event.currentTarget.checked, done_days: days })}
        />{' '}
        Hide Done
      </label>
      <select
        aria-label="Show Done tickets from"
        title="Show Done tickets from"
        value={days === null ? 'all' : String(days)}
        disabled={busy || pref.hide_done}
        onChange={(event) => {
          const value = event.currentTarget.value;
          onChange({ hide_done: pref.hide_done, done_days: value === 'all' ? null : Number(value) });
        }}
      >
        {donePeriods.map((p) => (
          <option key={p.label} value={p.days === null ? 'all' : String(p.days)}>
            Done: {p.label}
          </option>
        ))}
      </select>
    </span>
  );
}

export function DoneStrip({ name, count, onShow }: { name: string; count: number; onShow: () => void }) {
  const hidden = `${name} · ${count} hidden`;
  return (
    <button type="button" class="done-strip" title={`${hidden}. Click to show them.`} aria-label={`${hidden}. Show them.`} onClick={onShow}>
      <span class="count">{count}</span>
      <span>{name}</span>
    </button>
  );
}
