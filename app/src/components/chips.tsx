// The small marks of a ticket: stage, priority, assignee, labels, key and due date.
import { dueText } from '../format';
import { categoryLabels, initials, isStageCategory, priorityLabels, ticketKey, type Label, type Ticket } from '../tickets';

export function StageChip({ category, name }: { category: string; name?: string | null }) {
  return (
    <span class={`stage-chip cat-${category}`}>
      <span class="dot" />
      {name || (isStageCategory(category) ? categoryLabels[category] : '')}
    </span>
  );
}

export function PriorityChip({ p, long }: { p?: number | null; long?: boolean }) {
  if (!p) return null;
  const label = priorityLabels[p] ?? '';
  return (
    <span class={`prio p${p}`} title={`Priority ${p}: ${label}`}>
      {long && label ? label : `P${p}`}
    </span>
  );
}

export function Avatar({ name, size = 20 }: { name?: string | null; size?: number }) {
  const box = { width: size, height: size };
  if (!name) return <span class="avatar empty" style={box} title="Unassigned" />;
  return (
    <span class="avatar" style={{ ...box, fontSize: Math.round(size * 0.45) }} title={name}>
      {initials(name)}
    </span>
  );
}

export function LabelPill({ l }: { l: Pick<Label, 'name' | 'color'> }) {
  return (
    <span class="label-pill" style={{ '--lc': l.color || 'var(--accent-2)' }}>
      {l.name}
    </span>
  );
}

export function KeyChip({ t }: { t: Pick<Ticket, 'id' | 'key'> }) {
  return <span class="key">{ticketKey(t)}</span>;
}

/** The due text; the overdue mark follows the service's flag, not the text. */
export function DueChip({ t }: { t: Pick<Ticket, 'due_date' | 'stage_category' | 'is_overdue'> }) {
  if (!t.due_date || t.stage_category === 'done') return null;
  return <span class={t.is_overdue === true ? 'due overdue' : 'due'}>{dueText(t.due_date)}</span>;
}
