// The Work page's "Activity": the organisation's work feed, read with a cursor every 10 seconds
// (every minute while the window is hidden), with filters by person or agent and by program.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { errorStatus, errorText, isCommandError } from '../errors';
import { classNames } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { clockTime } from '../format';
import { agentNames, feedKey, feedQuery, feedText, feedUrl, mergeFeed, readAgentsOnly, readFeedEvents, storedText, storeText, type WorkFeedEvent, type FeedFilters } from '../work';

type FeedStatus = 'connecting' | 'live' | 'missing' | 'offline';

const statusText: Readonly<Record<FeedStatus, string>> = {
  connecting: 'Connecting',
  live: 'Live',
  missing: 'Not available',
  offline: 'Offline',
};

const visibleMs = 10_000;
const hiddenMs = 60_000;

const stateTone: Readonly<Record<string, string>> = {
  failed: 'failed',
  refused: 'failed',
  passed: 'done',
  approved: 'done',
  running: 'running',
};

function clock(at: string): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? '' : clockTime(time);
}

interface FeedState {
  events: WorkFeedEvent[];
  cursor: string | number | null;
  status: FeedStatus;
  error: string;
  agents: string[];
}

const fresh: FeedState = { events: [], cursor: null, status: 'connecting', error: '', agents: [] };

export function WorkFeed() {
  const [filters, setFilters] = useState<FeedFilters>(() => ({ actor: null, agent: '', program: null, project: null, agentsOnly: readAgentsOnly(storedText(feedKey)) }));
  const [feed, setFeed] = useState<FeedState>(fresh);
  const latest = useRef(feed);
  latest.current = feed;

  useEffect(() => {
    // A refused write leaves the choice to this page only.
    storeText(feedKey, JSON.stringify({ agentsOnly: filters.agentsOnly }));
  }, [filters.agentsOnly]);

  // Each set of filters has its own reading loop; a late answer of an earlier set is dropped.
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The agents already seen stay choosable under any filter.
    const start = { ...fresh, agents: latest.current.agents };
    setFeed(start);
    latest.current = start;
    const read = async () => {
      try {
        const reply = await api.work.feed(feedQuery(latest.current.cursor, filters));
        if (!live) return;
        const events = readFeedEvents(reply);
        const cursor = (reply as { cursor?: unknown } | null)?.cursor;
        setFeed((f) => ({
          events: mergeFeed(f.events, events),
          cursor: typeof cursor === 'string' || typeof cursor === 'number' ? cursor : f.cursor,
          status: 'live',
          error: '',
          agents: agentNames([...events, ...f.agents.map((agent) => ({ agent }))]),
        }));
      } catch (failure) {
        if (!live) return;
        const missing = isCommandError(failure) && failure.kind === 'http' && errorStatus(failure) === 404;
        setFeed((f) => ({ ...f, status: missing ? 'missing' : 'offline', error: missing ? f.error : errorText(failure) }));
      }
      if (live) timer = setTimeout(read, document.hidden ? hiddenMs : visibleMs);
    };
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [filters]);

  const patch = (change: Partial<FeedFilters>) =>
    setFilters((f) => {
      const next = { ...f, ...change };
      return (Object.keys(change) as (keyof FeedFilters)[]).every((k) => f[k] === next[k]) ? f : next;
    });

  return (
    <section class="work-feed" aria-label="Activity">
      <div class="section-head">
        <h3>Activity</h3>
        <span class={`feed-state ${feed.status}`}>{statusText[feed.status]}</span>
      </div>
      <FeedFilterBar filters={filters} agents={feed.agents} patch={patch} />
      {feed.status === 'offline' && (
        <small class="work-offline">
          Can't reach Brindlewick{feed.error && `: ${feed.error}`}. Showing what was read.
        </small>
      )}
      <FeedList feed={feed} agentsOnly={filters.agentsOnly} />
    </section>
  );
}

function FeedFilterBar({ filters, agents, patch }: { filters: FeedFilters; agents: string[]; patch: (change: Partial<FeedFilters>) => void }) {
  const { people, programs } = useStore();
  const who = filters.agent ? `agent:${filters.agent}` : filters.actor !== null ? `person:${filters.actor}` : '';
  const scope = filters.project !== null ? `project:${filters.project}` : filters.program !== null ? `program:${filters.program}` : '';
  const pickWho = (value: string) =>
    patch(
      value.startsWith('agent:')
        ? { agent: value.slice(6), actor: null }
        : { actor: value ? Number(value.slice(7)) : null, agent: '' },
    );
  const pickScope = (value: string) =>
    patch(
      value.startsWith('project:')
        ? { project: Number(value.slice(8)), program: null }
        : { program: value ? Number(value.slice(8)) : null, project: null },
    );
  return (
    <div class="feed-filters">
      <select aria-label="Person or agent" value={who} onChange={(e) => pickWho(e.currentTarget.value)}>
        <option value="">Everyone</option>
        {agents.length > 0 && (
          <optgroup label="Agents">
            {agents.map((a) => (
              <option key={a} value={`agent:${a}`}>
                {a}
              </option>
            ))}
          </optgroup>
        )}
        <optgroup label="People">
          {[...people]
            .sort((a, b) => a.name.localeCompare(b.name))
            .map((p) => (
              <option key={p.id} value={`person:${p.id}`}>
                {p.name}
              </option>
            ))}
        </optgroup>
      </select>
      <select aria-label="Program or project" value={scope} onChange={(e) => pickScope(e.currentTarget.value)}>
        <option value="">All programs</option>
        {programs.map((p) => (
          <optgroup key={p.id} label={p.name}>
            <option value={`program:${p.id}`}>All of {p.name}</option>
            {(p.projects ?? [])
              .filter((pr) => !pr.archived)
              .map((pr) => (
                <option key={pr.id} value={`project:${pr.id}`}>
                  {pr.name}
                </option>
              ))}
          </optgroup>
        ))}
      </select>
      <button
        type="button"
        class="btn ghost small"
        aria-pressed={filters.agentsOnly}
        title="Only what agents and automation did"
        onClick={() => patch({ agentsOnly: !filters.agentsOnly })}
      >
        Agents only
      </button>
    </div>
  );
}

function FeedList({ feed, agentsOnly }: { feed: FeedState; agentsOnly: boolean }) {
  const nav = useNav();
  if (feed.status === 'missing') return <p class="faint">This Brindlewick has no activity feed yet.</p>;
  if (feed.events.length === 0) {
    const empty = feed.status === 'connecting' ? 'Reading…' : agentsOnly ? 'No agent activity yet.' : 'Nothing yet.';
    return <p class="faint">{empty}</p>;
  }
  return (
    <div class="feed-list">
      {feed.events.map((e) => {
        const url = feedUrl(e.url);
        return (
          <div key={e.id} class={classNames('feed-row', stateTone[e.state ?? ''] ?? false)}>
            <span class="faint">{clock(e.at)}</span>
            <span>{feedText(e)}</span>
            {e.task ? (
              <button type="button" class="link small" title={e.task.title} onClick={() => nav.openTicket(e.task!.id)}>
                {e.task.key}
              </button>
            ) : (
              url && (
                <a
                  class="small"
                  href={url}
                  target="_blank"
                  rel="noreferrer"
                  onClick={(ev) => {
                    ev.preventDefault();
                    void api.openLink(url).catch(() => {});
                  }}
                >
                  open
                </a>
              )
            )}
          </div>
        );
      })}
    </div>
  );
}
