// One ticket on one line, as the home, my-work and program pages list them.
import type { ComponentChildren } from 'preact';
import { memo } from 'preact/compat';
import { Avatar, DueChip, KeyChip, PriorityChip } from '../components';
import { classNames } from '../lib';
import { assigneeName, type Ticket } from '../tickets';
import { useCardFlags } from './BoardCard';
import { priorityOf, textOrEmpty } from './fields';

interface TicketRowProps {
  t: Ticket;
  moved: boolean;
  selected: boolean;
  onOpen: (id: number) => void;
  showWhere?: boolean;
  extra?: ComponentChildren;
}

/** The props of a list's rows but their own, from the store and the navigation read once for all of them. */
export function useRowProps() {
  const { flagsOf, onOpen } = useCardFlags();
  return (t: Ticket) => {
    const { moved, selected } = flagsOf(t);
    return { t, moved, selected, onOpen };
  };
}

/** Drawn again only when its own ticket or flags change. */
export const TicketRow = memo(function TicketRow({ t, moved, selected, onOpen, showWhere = true, extra }: TicketRowProps) {
  return (
    <button type="button" class={classNames('trow', moved && 'moved', selected && 'on')} onClick={() => onOpen(t.id)}>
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
});
