// The home page: the organisation's open work at a glance and its recent changes.
import { useState } from 'preact/hooks';
import { CategoryBar, EmptyState, ErrorNote, ProgressBar, SpinnerRow } from '../components';
import { errorText } from '../errors';
import { daysFromToday, timeAgo } from '../format';
import { numberOf } from '../lib';
import { useNav } from '../nav';
import { programIdOf, useStore, type ChangeEvent } from '../store';
import { activityShortText, progressOf, ticketKey, ticketOrder, type Program, type Ticket } from '../tickets';
import { hasAvailable, upForGrabs } from './available';
import { assigneeOf, priorityOf, textOrEmpty } from './fields';
import { PanelCard, Tile } from './frames';
import { TicketRow, useRowProps } from './TicketRow';

const changesStep = 14;

function MoreLine({ shown, total }: { shown: number; total: number }) {
  if (total <= shown) return null;
  return <div class="muted small pad-row">and {total - shown} more</div>;
}

function NeedsAttention({ open }: { open: readonly Ticket[] }) {
  const rowOf = useRowProps();
  const urgent = open
    .filter((t) => t.is_overdue === true || t.stage_category === 'blocked' || priorityOf(t) === 1)
    .sort(ticketOrder);
  return (
    <PanelCard title="Needs attention" icon="flag" action={<span class="muted small">overdue, blocked or urgent</span>}>
      {urgent.length === 0 ? (
        <div class="muted pad-row">Nothing overdue, blocked or urgent.</div>
      ) : (
        <div class="rows">
          {urgent.slice(0, 10).map((t) => (
            <TicketRow key={t.id} {...rowOf(t)} />
          ))}
          <MoreLine shown={10} total={urgent.length} />
        </div>
      )}
    </PanelCard>
  );
}

function MyWorkInMotion({ mine }: { mine: readonly Ticket[] }) {
  const rowOf = useRowProps();
  const nav = useNav();
  const moving = mine.filter((t) => t.stage_category === 'in_progress' || t.stage_category === 'review').sort(ticketOrder);
  const allMine = (
    <button type="button" class="btn-mini" onClick={() => nav.go({ kind: 'mine' })}>
      All my work
    </button>
  );
  return (
    <PanelCard title="My work in motion" icon="play" action={allMine}>
      {moving.length === 0 ? (
        <EmptyState title="Nothing of yours is in progress or in review.">
          {mine.length > 0 ? `${mine.length} of your tickets are waiting.` : 'Nothing is assigned to you.'}
        </EmptyState>
      ) : (
        <div class="rows">
          {moving.slice(0, 8).map((t) => (
            <TicketRow key={t.id} {...rowOf(t)} />
          ))}
        </div>
      )}
    </PanelCard>
  );
}

function DueThisWeek({ open }: { open: readonly Ticket[] }) {
  const rowOf = useRowProps();
  const due = open
    .filter((t) => {
      if (!t.due_date) return false;
      const days = daysFromToday(t.due_date);
      return days >= 0 && days <= 7;
    })
    .sort((a, b) => textOrEmpty(a.due_date).localeCompare(textOrEmpty(b.due_date)));
  return (
    <PanelCard title="Due this week" icon="clock">
      {due.length === 0 ? (
        <div class="muted pad-row">No open ticket is due in the next 7 days.</div>
      ) : (
        <div class="rows">
          {due.slice(0, 10).map((t) => (
            <TicketRow key={t.id} {...rowOf(t)} />
          ))}
        </div>
      )}
    </PanelCard>
  );
}

function ProgramLine({ p, open, done }: { p: Program; open: readonly Ticket[]; done: number | undefined }) {
  const nav = useNav();
  const { projectById } = useStore();
  const mine = open.filter((t) => programIdOf(t, projectById) === p.id);
  const progress = progressOf(mine.length, done);
  const doneText = !progress ? '' : progress.total === 0 ? ' · no tickets yet' : ` · ${progress.pct}% done`;
  return (
    <button type="button" class="prog-row" onClick={() => nav.go({ kind: 'program', programId: p.id })}>
      <span class="row-start">
        <span class="key">{p.key}</span> {p.name}
        <span class="prog-nums push">
          {mine.length} open{doneText}
        </span>
      </span>
      <ProgressBar p={progress} />
      <CategoryBar tickets={mine} />
    </button>
  );
}

function RecentChanges() {
  const { recent, recentMore, loadOlderChanges, open, people } = useStore();
  const nav = useNav();
  const [shown, setShown] = useState(changesStep);
  const [reading, setReading] = useState<'idle' | 'reading' | { failed: string }>('idle');

  const showOlder = async () => {
    if (shown < recent.length) return setShown(shown + changesStep);
    setReading('reading');
    try {
      await loadOlderChanges();
      setShown(shown + changesStep);
      setReading('idle');
    } catch (failure) {
      setReading({ failed: errorText(failure) });
    }
  };

  if (recent.length === 0) {
    return (
      <PanelCard title="Recent changes" icon="activity">
        <div class="muted pad-row">No changes yet in this organisation.</div>
      </PanelCard>
    );
  }
  return (
    <PanelCard title="Recent changes" icon="activity">
      <div class="rows">
        {recent.slice(0, shown).map((e) => (
          <ChangeRow key={e.id} e={e} open={open} people={people} onOpen={() => nav.openTicket(e.task)} />
        ))}
      </div>
      {(shown < recent.length || recentMore) && (
        <button type="button" class="btn-mini" disabled={reading === 'reading'} onClick={showOlder}>
          {reading === 'reading' ? 'Reading older changes…' : 'Show older'}
        </button>
      )}
      {typeof reading === 'object' && <ErrorNote text={reading.failed} />}
    </PanelCard>
  );
}

interface ChangeRowProps {
  e: ChangeEvent;
  open: readonly Ticket[];
  people: readonly { id: number; name: string }[];
  onOpen: () => void;
}

function ChangeRow({ e, open, people, onOpen }: ChangeRowProps) {
  const t = open.find((o) => o.id === e.task);
  const title = t?.title || (e.verb === 'created' && textOrEmpty(e.to_value)) || 'a ticket';
  const actor = people.find((p) => p.id === numberOf(e.actor))?.name ?? '';
  return (
    <button type="button" class="change-row" onClick={onOpen}>
      <span class="key">{t ? ticketKey(t) : `#${e.task}`}</span>
      <span class="change-title ellipsis">{title}</span>
      <span class="change-what">{activityShortText(e.verb, e.to_value)}</span>
      <span class="muted small ellipsis">{actor}</span>
      <span class="muted small nowrap">{timeAgo(textOrEmpty(e.at) || null)}</span>
    </button>
  );
}

export function HomePage() {
  const rowOf = useRowProps();
  const store = useStore();
  const nav = useNav();
  const { open, programs, me, auth, loadedAt, loadError, refresh, doneCounts, dashboard } = store;

  if (loadedAt === null) {
    return (
      <div class="page">
        {loadError ? <ErrorNote text={loadError} onRetry={refresh} /> : <SpinnerRow label="Loading your organisation…" />}
      </div>
    );
  }
  const meId = numberOf(me?.id);
  const mine = open.filter((t) => meId !== null && assigneeOf(t) === meId);
  const inCategory = (c: string) => open.filter((t) => t.stage_category === c).length;
  const overdue = open.filter((t) => t.is_overdue === true).length;
  const blocked = inCategory('blocked');
  const grabs = upForGrabs(dashboard, open, 6);

  return (
    <div class="page home">
      <header class="page-head">
        <div class="eyebrow">{auth.org_name || auth.org}</div>
        <h1>Home</h1>
        <div class="sub">
          {open.length} open tickets across {programs.length} programs · updated {timeAgo(loadedAt)}
        </div>
        <ErrorNote text={loadError} onRetry={refresh} />
      </header>
      <div class="tiles">
        <Tile label="My open work" value={mine.length} tone="accent" onClick={() => nav.go({ kind: 'mine' })} />
        <Tile label="In progress" value={inCategory('in_progress')} />
        <Tile label="Blocked" value={blocked} tone={blocked ? 'bad' : ''} />
        <Tile label="Overdue" value={overdue} tone={overdue ? 'warn' : ''} />
        <Tile label="Unassigned" value={open.filter((t) => assigneeOf(t) === null).length} hint="Open tickets nobody holds" />
      </div>
      <div class="home-grid">
        <div class="col">
          <NeedsAttention open={open} />
          <MyWorkInMotion mine={mine} />
          <DueThisWeek open={open} />
          {hasAvailable(dashboard) && (
            <PanelCard
              title="Up for grabs"
              icon="hand"
              action={<span class="muted small">unassigned, highest priority first</span>}
            >
              <div class="rows">
                {grabs.map((t) => (
                  <TicketRow key={t.id} {...rowOf(t)} />
                ))}
              </div>
            </PanelCard>
          )}
        </div>
        <div class="col">
          <PanelCard title="Programs" icon="program">
            <div class="prog-list">
              {programs.map((p) => (
                <ProgramLine key={p.id} p={p} open={open} done={doneCounts[`program:${p.id}`]} />
              ))}
            </div>
          </PanelCard>
          <RecentChanges />
        </div>
      </div>
    </div>
  );
}
