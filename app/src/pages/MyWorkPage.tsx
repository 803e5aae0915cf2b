// The person's own open work, by category, and what they finished lately.
import { useEffect, useState } from 'preact/hooks';
import { EmptyState, ErrorNote, Icon, SpinnerRow } from '../components';
import { api } from '../api';
import { errorText } from '../errors';
import { numberOf, useLatestCall } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { categoryLabels, openCategories, ticketOrder, type Ticket } from '../tickets';
import { hasAvailable, upForGrabs } from './available';
import { assigneeOf } from './fields';
import { emptyFilter, filterTickets } from './filter';
import { PanelCard } from './frames';
import { TicketRow, useRowProps } from './TicketRow';

function Group({ title, tickets }: { title: string; tickets: readonly Ticket[] }) {
  const rowOf = useRowProps();
  return (
    <div class="group">
      <div class="group-head">
        {title} <span class="count">{tickets.length}</span>
      </div>
      <div class="rows">
        {tickets.map((t) => (
          <TicketRow key={t.id} {...rowOf(t)} />
        ))}
      </div>
    </div>
  );
}

type Finished = { tickets: Ticket[] } | { failed: string } | null;

function RecentlyFinished() {
  const rowOf = useRowProps();
  const { changed } = useStore();
  const [finished, setFinished] = useState<Finished>(null);
  const read = useLatestCall(
    () => api.myRecentlyDone(),
    (tickets: Ticket[]) => setFinished({ tickets }),
    (failure) => setFinished({ failed: errorText(failure) }),
  );
  useEffect(() => read.call(), [changed.n]);
  return (
    <PanelCard title="Recently finished" icon="check">
      {finished === null ? (
        <SpinnerRow />
      ) : 'failed' in finished ? (
        <ErrorNote text={finished.failed} />
      ) : finished.tickets.length === 0 ? (
        <div class="muted pad-row">Nothing of yours is done yet.</div>
      ) : (
        <div class="rows">
          {finished.tickets.map((t) => (
            <TicketRow key={t.id} {...rowOf(t)} />
          ))}
        </div>
      )}
    </PanelCard>
  );
}

export function MyWorkPage() {
  const { open, me, dashboard, loadedAt } = useStore();
  const nav = useNav();
  const [text, setText] = useState('');
  if (loadedAt === null || !me) {
    return (
      <div class="page">
        <SpinnerRow label="Loading your work…" />
      </div>
    );
  }
  const meId = numberOf(me.id);
  const filtering = text.trim() !== '';
  const mine = filterTickets(
    open.filter((t) => assigneeOf(t) === meId),
    { ...emptyFilter, text },
  );
  const groups = openCategories
    .map((c) => ({ c, tickets: mine.filter((t) => t.stage_category === c).sort(ticketOrder) }))
    .filter((g) => g.tickets.length > 0);
  const available = !filtering && hasAvailable(dashboard);
  const grabs = upForGrabs(dashboard, open);

  return (
    <div class="page mine">
      <header class="page-head">
        <h1>My work</h1>
        <div class="sub">{mine.length} open tickets assigned to you</div>
        <div class="row-start">
          <input
            class="search-box"
            type="search"
            placeholder="Filter my work"
            aria-label="Filter my work"
            value={text}
            onInput={(event) => setText(event.currentTarget.value)}
          />
          <button type="button" class="btn" onClick={() => nav.newTicket()}>
            <Icon name="plus" size={14} /> New ticket
          </button>
        </div>
      </header>
      {groups.map((g) => (
        <Group key={g.c} title={categoryLabels[g.c]} tickets={g.tickets} />
      ))}
      {groups.length === 0 && (
        <>
          {filtering ? (
            <EmptyState title="None of your open tickets match." />
          ) : (
            <EmptyState title="Nothing open is assigned to you.">
              {available && 'Unassigned work you could pick up is below.'}
            </EmptyState>
          )}
          {available && <Group title="Up for grabs" tickets={grabs} />}
        </>
      )}
      <RecentlyFinished />
    </div>
  );
}
