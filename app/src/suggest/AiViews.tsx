// The AI job controls: the confirmation, the progress line, the buttons, the keys and the usage card.
import { useEffect, useRef, useState } from 'preact/hooks';
import { createPortal } from 'preact/compat';
import { Icon, Kbd, SpinnerRow } from '../components';
import { formatDate } from '../format';
import { isTypingTarget, useNow } from '../lib';
import { useNav } from '../nav';
import { findTicket, useStore } from '../store';
import type { Ticket } from '../tickets';
import {
  aiAskText,
  aiGroomLimit,
  aiProgressText,
  formatTokens,
  selectedTicketsText,
  type AiUsage,
  type DuplicateScope,
} from './aiText';
import { useSuggest } from './context';

/** How often the progress line's minutes are brought up to date. */
const progressEveryMs = 15_000;

function leftOutNote(asked: number | undefined): string {
  const left = (asked ?? 0) - aiGroomLimit;
  return left > 0 ? ` At most ${aiGroomLimit} at a time: ${left} were left out.` : '';
}

/** Enter confirms unless typed into a field, pressed with Ctrl or Shift, or on the dialog's own button. */
function confirmsOnEnter(event: KeyboardEvent, dialog: HTMLElement | null): boolean {
  if (event.ctrlKey || event.shiftKey || isTypingTarget(event.target)) return false;
  const target = event.target as Element | null;
  return !(target instanceof HTMLButtonElement && dialog?.contains(target));
}

export function AiAskDialog() {
  const { ask, usage, confirmAsk, cancelAsk } = useSuggest();
  const dialog = useRef<HTMLDivElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const shown = ask !== null;
  const ready = shown && !ask.checking && ask.blocked === '';
  const latest = useRef({ confirmAsk, cancelAsk, ready });
  latest.current = { confirmAsk, cancelAsk, ready };

  useEffect(() => {
    if (!shown) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopImmediatePropagation();
        latest.current.cancelAsk();
      } else if (event.key === 'Enter' && confirmsOnEnter(event, dialog.current)) {
        event.preventDefault();
        event.stopImmediatePropagation();
        if (latest.current.ready) latest.current.confirmAsk();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [shown]);

  useEffect(() => {
    if (ready) confirm.current?.focus();
  }, [ready]);

  if (!ask) return null;
  const blocked = ask.blocked !== '';
  return (
    <div ref={dialog} class="ai-chip" role="dialog" aria-label="Our model" aria-live="polite">
      <Icon name="sparkle" size={16} className="ai-ic" />
      <div>
        {ask.checking ? (
          <SpinnerRow label="Checking today's AI use…" />
        ) : blocked ? (
          <strong>{ask.blocked}</strong>
        ) : (
          <>
            <strong>{aiAskText(ask.ask, usage)}</strong>{' '}
            <span>
              Only this organisation's tickets are read. What it finds comes back as suggestions; nothing changes
              until you accept.{leftOutNote(ask.ask.asked)}
            </span>
          </>
        )}
        {ask.error !== '' && (
          <div class="ai-chip-error" role="alert">
            {ask.error}
          </div>
        )}
      </div>
      {!blocked && (
        <button ref={confirm} type="button" class="btn primary small" disabled={ask.checking || ask.starting} onClick={confirmAsk}>
          {ask.starting ? 'Starting…' : ask.ask.kind === 'groom' ? 'Groom' : 'Find duplicates'} <Kbd>⏎</Kbd>
        </button>
      )}
      <button type="button" class="btn ghost small" onClick={cancelAsk}>
        {blocked ? 'Close' : 'Cancel'} <Kbd>Esc</Kbd>
      </button>
    </div>
  );
}

export function AiProgress() {
  const { jobs } = useSuggest();
  const now = useNow(progressEveryMs, jobs.length > 0);
  const [slot, setSlot] = useState<Element | null>(null);
  useEffect(() => setSlot(document.getElementById('titlebar-ai')), []);
  if (jobs.length === 0 || !slot) return null;
  const [first, ...others] = jobs;
  return createPortal(
    <span class="ai-progress" title="Our model is working; results arrive as suggestions">
      <Icon name="sparkle" size={12} className="ai-ic" />
      {aiProgressText(first.ask, first.job, now)}
      {others.length > 0 && <strong>+{others.length}</strong>}
    </span>,
    slot,
  );
}

export function GroomButton({ t }: { t: Ticket }) {
  const { jobs, requestGroom } = useSuggest();
  const busy = jobs.some((entry) => entry.ask.kind === 'groom' && entry.ask.targets.includes(t.id));
  return (
    <button
      type="button"
      class="btn ghost small"
      disabled={busy}
      title={busy ? 'Our model is grooming this ticket' : 'Groom with AI: our model suggests criteria, an estimate or a split (Ctrl+Shift+G)'}
      onClick={() => requestGroom([t.id], t.key ?? `#${t.id}`)}
    >
      <Icon name="sparkle" size={13} className="ai-ic" />
      {busy ? (
        'Grooming…'
      ) : (
        <>
          Groom with AI <Kbd>Ctrl+Shift+G</Kbd>
        </>
      )}
    </button>
  );
}

export function FindDuplicatesButton({ scope, id, name }: { scope: DuplicateScope; id: number; name: string }) {
  const { jobs, requestDuplicates } = useSuggest();
  const target = `${scope}:${id}`;
  const busy = jobs.some((entry) => entry.ask.kind === 'duplicates' && entry.ask.targets.includes(target));
  return (
    <button
      type="button"
      class="btn ghost small"
      disabled={busy}
      title={busy ? 'Our model is looking for duplicates here' : `Find duplicates in ${name} with our model (Ctrl+Shift+D)`}
      onClick={() => requestDuplicates(scope, id, name)}
    >
      <Icon name="copy" size={13} className="ai-ic" />
      {busy ? 'Finding duplicates…' : 'Find duplicates'}
    </button>
  );
}

/** A job's "Review" opens the suggestions view, on the ticket groomed alone. */
function useReviewOpensSuggestions() {
  const { go } = useNav();
  const { setReviewer } = useSuggest();
  const latestGo = useRef(go);
  latestGo.current = go;
  useEffect(() => {
    setReviewer((task) => latestGo.current({ kind: 'suggestions', task }));
  }, [setReviewer]);
}

/**
 * Ctrl+Shift+G grooms the selection or the focus ticket; Ctrl+Shift+D finds duplicates of the
 * view's scope. Mounted once inside the navigation, it also lets a job's "Review" reach it.
 */
export function AiShortcuts() {
  const store = useStore();
  const nav = useNav();
  const suggest = useSuggest();
  const latest = useRef({ store, nav, suggest });
  latest.current = { store, nav, suggest };
  useReviewOpensSuggestions();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || !event.shiftKey) return;
      if (document.querySelector('.modal-scrim')) return;
      const { store, nav, suggest } = latest.current;
      const { view } = nav;
      const key = event.key.toLowerCase();
      if (key === 'g') {
        event.preventDefault();
        if (view.kind === 'project' && view.mode === 'list' && suggest.selection.length > 0) {
          suggest.requestGroom(suggest.selection, selectedTicketsText(suggest.selection.length));
          return;
        }
        const id = nav.selected ?? (view.kind === 'project' ? (view.focus ?? null) : null);
        if (id === null) return;
        suggest.requestGroom([id], findTicket(store, id)?.key ?? `#${id}`);
      } else if (key === 'd') {
        if (view.kind === 'project') {
          const name = store.projectById.get(view.projectId)?.project.name ?? 'the project';
          event.preventDefault();
          suggest.requestDuplicates('project', view.projectId, name);
        } else if (view.kind === 'program') {
          const name = store.programs.find((p) => p.id === view.programId)?.name ?? 'the program';
          event.preventDefault();
          suggest.requestDuplicates('program', view.programId, name);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return null;
}

function UsageTable({ usage }: { usage: AiUsage }) {
  const month = usage.month ?? {};
  const today = usage.today ?? {};
  const models = month.models ?? [];
  return (
    <table class="usage">
      <tbody>
        <tr>
          <th>Jobs</th>
          <td>
            {month.jobs ?? 0} since {formatDate(month.since)}
            {(month.failed ?? 0) > 0 && ` · ${month.failed} failed`}
          </td>
        </tr>
        <tr>
          <th>Suggestions made</th>
          <td>{month.proposals ?? 0}</td>
        </tr>
        <tr>
          <th>Tokens</th>
          <td>
            {formatTokens(month.total_tokens ?? 0)} ({formatTokens(month.prompt_tokens ?? 0)} read,{' '}
            {formatTokens(month.completion_tokens ?? 0)} written, {month.calls ?? 0} calls)
          </td>
        </tr>
        <tr>
          <th>Models</th>
          <td>{models.length > 0 ? models.join(', ') : 'none yet'}</td>
        </tr>
        <tr>
          <th>Today</th>
          <td>
            {today.jobs ?? 0} of {today.limit ?? 0} jobs · {today.remaining ?? 0} left (the day turns at midnight UTC)
          </td>
        </tr>
      </tbody>
    </table>
  );
}

export function AiUsageCard() {
  const { usage, usageError, refreshUsage } = useSuggest();
  const [reading, setReading] = useState(true);
  useEffect(() => {
    refreshUsage()
      .catch(() => {})
      .finally(() => setReading(false));
  }, [refreshUsage]);
  return (
    <section class="panel-card">
      <div class="panel-card-head">
        <h2>AI used this month</h2>
      </div>
      <div class="panel-card-body">
        {usage ? <UsageTable usage={usage} /> : <p>{reading ? 'Reading…' : usageError || 'Nothing to show.'}</p>}
        <p class="faint small">
          Our own models, on our own hardware: the organisation's tickets are read only for the job asked for, and
          nothing trains on them.
        </p>
      </div>
    </section>
  );
}
