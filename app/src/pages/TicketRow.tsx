// One ticket on one line, as the home, my-work and program pages list them.
import type { ComponentChildren } from 'preact';
import { Avatar, DueChip, KeyChip, PriorityChip } from '../components';
import { classNames } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { assigneeName, type Ticket } from '../tickets';
import { priorityOf, textOrEmpty } from './fields';

export function TicketRow({ t, showWhere = true, extra }: { t: Ticket; showWhere?: boolean; extra?: ComponentChildren }) {
  const { moved } = useStore();
  const nav = useNav();
  return (
    <button
      type="button"
      class={classNames('trow', moved.has(t.id) && 'moved', nav.selected === t.id && 'on')}
      onClick={() => nav.openTicket(t.id)}
    >
      <span class={`dot cat-${t.stage_category ?? ''}`} title={textOrEmpty(t.stage_name)} />
      <KeyChip t={t} />
      <span class="trow-title ellipsis">{t.title}</span>
      {extra}
      {showWhere && <span class="trow-where">{textOrEmpty(t.project_name)}</span>}
      <DueChip t={t} />
      <PriorityChip p={priorityOf(t)} />
      <Avatar name={assigneeName(t)} />
    </button>
  );
}
