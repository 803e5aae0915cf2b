// The side panel in which one ticket is read and edited field by field.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { TicketCodeSection } from '../code';
import { FinishSection } from '../finish';
import { classNames } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { useStore, type Store } from '../store';
import { GroomButton } from '../suggest';
import { canManage, ticketKey, type Label } from '../tickets';
import { AskDeskSection, WorkSection } from '../workviews';
import type { ActivityEntry, Comment } from './activity';
import { CommentsTab } from './CommentsTab';
import { TicketDescription, TicketTitle } from './editors';
import { HistorySpine } from './HistorySpine';
import { projectIdOf, type TicketRecord } from './record';
import { SuggestionsStrip } from './SuggestionsStrip';
import { TicketFields } from './TicketFields';
import { useTicketPanel } from './useTicketPanel';

const copiedMs = 1500;

/** The panel of the ticket; "Try again" starts its open afresh. */
export function TicketPanel({ id }: { id: number }) {
  const [attempt, setAttempt] = useState(0);
  return <OpenTicket key={`${id}:${attempt}`} id={id} retry={() => setAttempt((n) => n + 1)} />;
}

function programIdOf(t: TicketRecord, store: Store): number | null {
  const project = projectIdOf(t);
  return t.context?.program?.id ?? (project === null ? null : (store.projectById.get(project)?.program.id ?? null));
}

/** Labels that are not archived and belong to no program or to the ticket's, by name. */
function offeredLabels(labels: readonly Label[], program: number | null): Label[] {
  return labels
    .filter((l) => !l.archived && (l.program === null || l.program === undefined || l.program === program))
    .sort((a, b) => a.name.localeCompare(b.name));
}

function CopyKey({ t }: { t: TicketRecord }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedMs);
    return () => clearTimeout(timer);
  }, [copied]);
  const key = ticketKey(t);
  return (
    <button
      type="button"
      class="key-btn"
      title="Copy the key (Ctrl+Shift+C)"
      onClick={() => navigator.clipboard?.writeText(key).then(() => setCopied(true), () => {})}
    >
      <span class="key">{key}</span>
      <Icon name={copied ? 'check' : 'copy'} size={13} />
    </button>
  );
}

function PanelHead({ t, saving }: { t: TicketRecord | null; saving: boolean }) {
  const { go, openTicket } = useNav();
  const project = t ? projectIdOf(t) : null;
  const names = t ? [t.context?.program?.name ?? t.program_name, t.context?.project?.name ?? t.project_name] : [];
  return (
    <div class="tpanel-head">
      {t && <CopyKey t={t} />}
      <span class="faint small ellipsis">{names.filter(Boolean).join(' / ')}</span>
      <span class="spacer" />
      {saving && <span class="faint small">Saving…</span>}
      {t && project !== null && (
        <button
          type="button"
          class="btn-mini"
          onClick={() => go({ kind: 'project', projectId: project, mode: 'board', focus: t.id })}
        >
          Open in board
        </button>
      )}
      <button type="button" class="icon-btn" title="Close (Esc)" onClick={() => openTicket(null)}>
        <Icon name="x" size={14} />
      </button>
    </div>
  );
}

type Tab = 'comments' | 'history';

interface TabsProps {
  t: TicketRecord;
  comments: Comment[] | null;
  activity: ActivityEntry[] | null;
  addComment: (text: string) => Promise<void>;
}

function Tabs({ t, comments, activity, addComment }: TabsProps) {
  const [tab, setTab] = useState<Tab>('comments');
  const tabButton = (which: Tab, text: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === which}
      class={classNames(tab === which && 'on')}
      onClick={() => setTab(which)}
    >
      {text}
    </button>
  );
  return (
    <div class="tpanel-section">
      <div class="tabs" role="tablist">
        {tabButton('comments', comments ? `Comments (${comments.length})` : 'Comments')}
        {tabButton('history', 'History')}
      </div>
      {tab === 'history' ? (
        <HistorySpine activity={activity ?? []} comments={comments} taskId={t.id} />
      ) : comments ? (
        <CommentsTab comments={comments} onAdd={addComment} />
      ) : (
        <SpinnerRow />
      )}
    </div>
  );
}

function OpenTicket({ id, retry }: { id: number; retry: () => void }) {
  const store = useStore();
  const [created, setCreated] = useState<Label[]>([]);
  const allLabels = useMemo(() => [...store.labels, ...created], [store.labels, created]);
  const panel = useTicketPanel(id, { people: store.people, labels: allLabels });
  const t = panel.ticket;
  const project = t ? projectIdOf(t) : null;
  const programId = t ? programIdOf(t, store) : null;
  const people = (project !== null ? store.assignable[project] : undefined) ?? store.people;
  const createLabel = async (name: string): Promise<Label> => {
    const label = await store.createLabel(name);
    setCreated((held) => [...held.filter((l) => l.id !== label.id), label]);
    return label;
  };
  const me = typeof store.me?.id === 'number' ? store.me.id : null;
  const aside = useRef<HTMLElement>(null);
  // Opened with the focus nowhere (from the palette, from a toast), the panel takes it, so that
  // Tab goes on inside it.
  useEffect(() => {
    if (!document.activeElement || document.activeElement === document.body) aside.current?.focus({ preventScroll: true });
  }, []);

  return (
    <aside class="tpanel" aria-label="Ticket" tabIndex={-1} ref={aside}>
      <PanelHead t={t} saving={panel.saving} />
      <div class="tpanel-body">
        <ErrorNote text={panel.openError} onRetry={retry} />
        {!t ? (
          !panel.openError && <SpinnerRow label="Opening the ticket…" />
        ) : (
          <>
            <TicketTitle t={t} onSave={(title) => panel.edit({ title })} />
            <SuggestionsStrip taskId={t.id} />
            <ErrorNote text={panel.saveError} />
            <TicketFields
              t={t}
              stages={panel.stages}
              people={people}
              me={me}
              labels={offeredLabels(store.labels, programId)}
              created={created}
              canCreateLabel={canManage(store.me)}
              createLabel={createLabel}
              children={panel.children}
              programId={programId}
              edit={panel.edit}
            />
            <TicketDescription t={t} onSave={(description) => panel.edit({ description })} />
            {isPhone ? <AskDeskSection t={t} aside={<GroomButton t={t} />} /> : <WorkSection t={t} aside={<GroomButton t={t} />} />}
            <FinishSection t={t} />
            <TicketCodeSection t={t} />
            <Tabs t={t} comments={panel.comments} activity={panel.activity} addComment={panel.addComment} />
          </>
        )}
      </div>
    </aside>
  );
}
