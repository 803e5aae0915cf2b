// The requests this desk received from the phone in the last day, and what became of each.
import { Icon } from '../components';
import { textOf, useNow } from '../lib';
import { useNav } from '../nav';
import { useWork, type SeenRequest, type SeenRequestOutcome } from '../work';
import { recentRequests } from './workList';
import { clockTime } from '../format';

const outcomeMarks: Readonly<Record<SeenRequestOutcome, { icon: string; tone: string; label: string }>> = {
  starting: { icon: 'ring', tone: 'running', label: 'Starting' },
  started: { icon: 'check', tone: 'done', label: 'Started' },
  skipped: { icon: 'clock', tone: 'stale', label: 'Not started' },
  failed: { icon: 'alert', tone: 'failed', label: 'Could not start' },
};

/** The clock time of the first readable of the times, or none. */
function firstClockTime(...times: string[]): string {
  const readable = times.map((t) => new Date(t)).find((d) => !Number.isNaN(d.getTime()));
  return readable ? clockTime(readable) : '';
}

function RequestRow({ r, onOpen }: { r: SeenRequest; onOpen: () => void }) {
  const mark = outcomeMarks[r.outcome];
  return (
    <button type="button" class="phone-request" onClick={onOpen}>
      {mark && (
        <span class={`wmark w-${mark.tone}`}>
          <Icon name={mark.icon} size={13} />
          {mark.label}
        </span>
      )}
      <span class="key">{r.key}</span>
      <span class="ellipsis">{r.title || 'A ticket'}</span>
      <span class="faint">
        {[r.agent || 'default agent', firstClockTime(r.at, r.seen_at)].filter(Boolean).join(' · ')}
      </span>
      {r.why && <span class={r.outcome === 'failed' ? 'w-failed' : 'faint'}>{r.why}</span>}
    </button>
  );
}

export function PhoneRequests() {
  const { requests, settings } = useWork();
  const nav = useNav();
  const now = useNow(60_000);
  const recent = recentRequests(requests, now);
  const accepts = !!settings?.accept_work_requests;
  if (recent.length === 0 && !accepts) return null;
  const state = accepts ? `${textOf(settings?.desk_label) || 'This computer'} accepts them` : '“Accept work requests from my phone” is off (Settings)';
  return (
    <section class="phone-requests" aria-label="Requests from your phone">
      <div class="section-head">
        <h3>Requests from your phone ({recent.length})</h3>
        <span class="faint small"> · {state}</span>
      </div>
      {recent.length === 0 ? (
        <p class="faint">None today. Ask from Brindlewick on your phone: a ticket’s “Ask a desk to work this”.</p>
      ) : (
        recent.map((r) => <RequestRow key={r.id} r={r} onOpen={() => nav.openTicket(r.task)} />)
      )}
    </section>
  );
}
