// A project's Code tab: its repositories, open pull requests, recent commits and files.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { EmptyState, ErrorNote, Icon, SpinnerRow } from '../components';
import { errorStatus, errorText } from '../errors';
import { timeAgo } from '../format';
import { Modal } from '../frame';
import { pullStateMark, shortSha, ticketsOfPull, type RepoLink } from '../git';
import { isTypingTarget, useLatestCall } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { canManage, ticketKey, type Person, type Ticket } from '../tickets';
import { commitText, commitTickets, pullText, readActivity, type Activity } from './activity';
import { useCode } from './context';
import { MarkChip } from './MarkChip';
import { RepoBrowser } from './RepoBrowser';
import { defaultBranchOf, type CommitInfo, type PullRequest } from './types';

export const noLinkServerText = "This server doesn't link repositories to projects yet.";

export interface ProjectCodeTabProps {
  projectId: number;
  projectName: string;
}

/** The tickets the store holds: the open ones and the current project's. */
function useHeldTickets(): Ticket[] {
  const store = useStore();
  return useMemo(() => {
    const byId = new Map<number, Ticket>();
    for (const t of [...store.open, ...(store.project?.tickets ?? [])]) byId.set(t.id, t);
    return [...byId.values()];
  }, [store.open, store.project]);
}

/** Focuses the field on "/" unless a modifier is held, a field has the focus or a dialog is open. */
function useSlashFocus(field: { current: HTMLInputElement | null }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      if (isTypingTarget(event.target) || document.querySelector('.modal-scrim')) return;
      event.preventDefault();
      field.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [field]);
}

function TicketChips({ tickets }: { tickets: Ticket[] }) {
  const { openTicket } = useNav();
  return (
    <>
      {tickets.map((t) => (
        <button
          key={t.id}
          type="button"
          class="code-ticket small"
          title={t.title}
          onClick={(event) => {
            event.stopPropagation();
            openTicket(t.id);
          }}
        >
          <span class="key">{ticketKey(t)}</span>
        </button>
      ))}
    </>
  );
}

/** A row that opens something and may hold buttons of its own. */
function OpenRow({ onOpen, children }: { onOpen: () => void; children: ComponentChildren }) {
  return (
    <div
      class="code-row"
      role="button"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) onOpen();
      }}
    >
      {children}
    </div>
  );
}

interface UnlinkProps {
  link: RepoLink;
  projectId: number;
  projectName: string;
  onClose: () => void;
  onDone: () => void;
}

function UnlinkDialog({ link, projectId, projectName, onClose, onDone }: UnlinkProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const unlink = async () => {
    setBusy(true);
    setError('');
    try {
      await api.code.unlink(projectId, link.id ?? 0);
      onDone();
    } catch (failure) {
      setError(errorStatus(failure) === 403 ? 'Only a manager of this project can unlink a repository.' : errorText(failure));
      setBusy(false);
    }
  };
  return (
    <Modal title={`Unlink ${link.repo}`} onClose={onClose}>
      <div class="modal-title">Unlink {link.repo}</div>
      <p>
        Unlink {link.repo} from {projectName}? The code already on tickets stays; new code from it stops arriving.
      </p>
      <ErrorNote text={error} />
      <div class="modal-actions">
        <button type="button" class="btn ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" class="btn danger" disabled={busy} onClick={unlink}>
          Unlink
        </button>
      </div>
    </Modal>
  );
}

interface ReposCardProps {
  links: RepoLink[];
  projectId: number;
  projectName: string;
  manager: boolean;
}

function ReposCard({ links, projectId, projectName, manager }: ReposCardProps) {
  const code = useCode();
  const [unlinking, setUnlinking] = useState<RepoLink | null>(null);
  return (
    <section class="panel-card">
      <div class="panel-card-head">
        <h3>Repositories</h3>
        {manager && (
          <button type="button" class="btn small ghost push" onClick={() => code.requestLink({ id: projectId, name: projectName })}>
            <Icon name="link" size={13} />
            Link a repository…
          </button>
        )}
      </div>
      <div class="panel-card-body">
        {links.length === 0 ? (
          <EmptyState title={`${projectName} isn't linked to a repository.`} icon="code">
            {manager
              ? 'Link one to see its pull requests, commits and files here, and on each ticket the code that names it.'
              : 'A manager of this project can link one.'}
          </EmptyState>
        ) : (
          <div class="repo-chips">
            {links.map((link) => (
              <span key={link.id ?? link.repo} class="repo-chip">
                <Icon name="code" size={13} />
                <span class="mono">{link.repo}</span>
                {link.is_primary && <span class="faint">primary</span>}
                <span class="faint mono">{defaultBranchOf(link)}</span>
                {manager && (
                  <button
                    type="button"
                    class="icon-btn tiny"
                    title={`Unlink ${link.repo}`}
                    aria-label={`Unlink ${link.repo}`}
                    onClick={() => setUnlinking(link)}
                  >
                    <Icon name="x" size={12} />
                  </button>
                )}
              </span>
            ))}
          </div>
        )}
      </div>
      {unlinking && (
        <UnlinkDialog
          link={unlinking}
          projectId={projectId}
          projectName={projectName}
          onClose={() => setUnlinking(null)}
          onDone={() => {
            setUnlinking(null);
            code.changed();
          }}
        />
      )}
    </section>
  );
}

function PullRow({ pull, tickets, several }: { pull: PullRequest; tickets: Ticket[]; several: boolean }) {
  const { openDiff } = useCode();
  return (
    <OpenRow onOpen={() => openDiff({ kind: 'pr', repo: pull.repo, number: pull.number })}>
      <Icon name="pr" size={14} />
      <span class="code-ref mono">#{pull.number}</span>
      <span class="ellipsis">{pull.title}</span>
      {several && <span class="faint small mono">{pull.repo}</span>}
      <TicketChips tickets={ticketsOfPull(pull, tickets)} />
      <span class="push" />
      <MarkChip mark={pullStateMark(pull.status, pull.is_draft)} />
      <span class="faint small nowrap">
        {pull.author} · {timeAgo(pull.created_at)}
      </span>
    </OpenRow>
  );
}

function CommitRow({ commit, tickets, several }: { commit: CommitInfo; tickets: Ticket[]; several: boolean }) {
  const { openDiff, linkTicket } = useCode();
  const { matched, unknown } = commitTickets(commit, tickets);
  const short = commit.short || shortSha(commit.hash);
  const anchor = matched[0] ?? null;
  const link = (event: Event) => {
    event.stopPropagation();
    linkTicket({ repo: commit.repo, hash: commit.hash, short, subject: commit.subject ?? '', anchor });
  };
  return (
    <OpenRow onOpen={() => openDiff({ kind: 'commit', repo: commit.repo, sha: commit.hash })}>
      <Icon name="commit" size={14} />
      <span class="code-ref mono">{short}</span>
      <span class="ellipsis">{commit.subject}</span>
      {several && <span class="faint small mono">{commit.repo}</span>}
      <TicketChips tickets={matched} />
      {unknown.map((key) => (
        <span key={key} class="key faint" title="Not a ticket of this project the app holds">
          {key}
        </span>
      ))}
      {matched.length === 0 && unknown.length === 0 && <span class="faint small">no ticket</span>}
      {anchor ? (
        <button
          type="button"
          class="icon-btn tiny"
          title={`Link ${ticketKey(anchor)} and this commit to another ticket`}
          aria-label={`Link ${ticketKey(anchor)} and this commit to another ticket`}
          onClick={link}
        >
          <Icon name="link" size={12} />
        </button>
      ) : (
        <button type="button" class="btn-mini" onClick={link}>
          Link to a ticket…
        </button>
      )}
      <span class="push" />
      <span class="faint small nowrap">
        {commit.author} · {timeAgo(commit.date)}
      </span>
    </OpenRow>
  );
}

interface ActivityCardsProps {
  links: RepoLink[];
  query: string;
}

function ActivityCards({ links, query }: ActivityCardsProps) {
  const held = useHeldTickets();
  const [activity, setActivity] = useState<Activity | null>(null);
  const read = useLatestCall(readActivity, setActivity);
  useEffect(() => {
    setActivity(null);
    read.call(links);
  }, [links, read]);

  const text = query.trim().toLowerCase();
  const pulls = (activity?.pulls ?? []).filter((pull) => pullText(pull).includes(text));
  const commits = (activity?.commits ?? []).filter((commit) => commitText(commit).includes(text));
  const several = links.length > 1;
  const branchLabel = several ? 'on each default branch' : `on ${defaultBranchOf(links[0])}`;
  return (
    <>
      {activity && <ErrorNote text={activity.error} onRetry={() => read.call(links)} />}
      <section class="panel-card">
        <div class="panel-card-head">
          <h3>Open pull requests</h3>
          <span class="count">{pulls.length}</span>
        </div>
        <div class="panel-card-body">
          {!activity ? (
            <SpinnerRow />
          ) : pulls.length === 0 ? (
            <div class="faint small pad-row">{text ? 'No open pull request matches the filter.' : 'No open pull requests.'}</div>
          ) : (
            <div class="rows">
              {pulls.map((pull) => (
                <PullRow key={`${pull.repo}#${pull.number}`} pull={pull} tickets={held} several={several} />
              ))}
            </div>
          )}
        </div>
      </section>
      <section class="panel-card">
        <div class="panel-card-head">
          <h3>Recent activity</h3>
          <span class="faint small">{branchLabel}</span>
        </div>
        <div class="panel-card-body">
          {!activity ? (
            <SpinnerRow />
          ) : commits.length === 0 ? (
            <div class="faint small pad-row">{text ? 'No commit matches the filter.' : 'No commits yet.'}</div>
          ) : (
            <div class="rows">
              {commits.map((commit) => (
                <CommitRow key={`${commit.repo}@${commit.hash}`} commit={commit} tickets={held} several={several} />
              ))}
            </div>
          )}
        </div>
      </section>
    </>
  );
}

export function ProjectCodeTab({ projectId, projectName }: ProjectCodeTabProps) {
  const code = useCode();
  const store = useStore();
  const manager = canManage(store.me as Person | null);
  const [links, setLinks] = useState<RepoLink[] | null>(null);
  const [error, setError] = useState('');
  const [query, setQuery] = useState('');
  const filter = useRef<HTMLInputElement>(null);
  useSlashFocus(filter);

  const read = useLatestCall(
    (id: number) => code.reposFor(id),
    (list) => {
      setLinks(list);
      setError('');
    },
    (failure) => setError(errorStatus(failure) === 404 ? noLinkServerText : errorText(failure)),
  );
  const { reposFor } = code;
  useEffect(() => {
    setLinks(null);
    setError('');
    read.call(projectId);
  }, [projectId, reposFor, read]);

  const linkSet = links?.map((link) => `${link.id}:${link.repo}:${link.default_branch}`).join('|') ?? '';
  if (error) {
    return (
      <div class="col">
        <ErrorNote text={error} onRetry={() => read.call(projectId)} />
      </div>
    );
  }
  if (!links) return <SpinnerRow />;
  return (
    <div class="col">
      {links.length > 0 && (
        <div class="search-box">
          <Icon name="search" size={14} />
          <input
            ref={filter}
            value={query}
            placeholder="Filter pull requests and commits (/)"
            aria-label="Filter pull requests and commits"
            onInput={(event) => setQuery(event.currentTarget.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape' && query) {
                event.stopPropagation();
                setQuery('');
              }
            }}
          />
        </div>
      )}
      <ReposCard links={links} projectId={projectId} projectName={projectName} manager={manager} />
      {links.length > 0 && <ActivityCards links={links} query={query} />}
      {links.length > 0 && <RepoBrowser key={linkSet} links={links} />}
    </div>
  );
}
