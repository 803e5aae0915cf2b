// The workspace's Find dialog: a ticket key, words of a title, a branch, a project or a
// program find things to open; a leading ">" lists actions instead.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useCode } from '../code';
import { Icon, Kbd, StageChip } from '../components';
import { timeAgo } from '../format';
import { Modal } from '../frame';
import { parseRefQuery, shortSha } from '../git';
import { useNav } from '../nav';
import { clampIndex } from '../phone';
import { findTicket, useStore } from '../store';
import { useSuggest } from '../suggest';
import { canManage, ticketKey, type Person, type Ticket } from '../tickets';
import { useSessionList, useWork } from '../work';
import { filterActions, paletteActions, type PaletteAction } from './actions';
import { useCommitLookUp, useKeyLookUp, useTicketSearch } from './lookUps';
import { parsePaletteQuery, ticketReference } from './query';
import { gatherCandidates, nothingFoundText, resultRows, type PaletteCommit, type PaletteRow } from './results';
import { projectNameOf, stageNameOf } from './ticketFields';

export interface CommandPaletteProps {
  onClose: () => void;
}

const placeholder = 'A ticket key (ZEX-518), a title, a sha, a branch, a project or a program; > for actions';

function Hint() {
  return (
    <div class="find-empty">
      Type a ticket key like <b>ZEX-518</b> or just <b>518</b>, part of a title, a commit's sha, a branch like{' '}
      <b>zex-518-push</b>, or a project or program name. <b>&gt;</b> lists actions.
    </div>
  );
}

function Foot() {
  return (
    <div class="find-foot faint small">
      <Kbd>↑</Kbd>
      <Kbd>↓</Kbd> choose · <Kbd>Enter</Kbd> open · <Kbd>&gt;</Kbd> actions · <Kbd>Esc</Kbd> close
    </div>
  );
}

function TicketRow({ ticket }: { ticket: Ticket }) {
  return (
    <>
      <span class="key">{ticketKey(ticket)}</span>
      <span class="find-title">{ticket.title}</span>
      <span class="faint small ellipsis">{projectNameOf(ticket)}</span>
      <StageChip category={ticket.stage_category ?? ''} name={stageNameOf(ticket)} />
    </>
  );
}

function CommitRow({ commit }: { commit: PaletteCommit }) {
  return (
    <>
      <Icon name="commit" size={14} />
      <span class="key mono">{commit.short || shortSha(commit.hash)}</span>
      <span class="find-title">{commit.subject}</span>
      <span class="faint small ellipsis">
        {commit.repo} · {commit.author} · {timeAgo(commit.date)}
      </span>
    </>
  );
}

function RowContent({ row }: { row: PaletteRow }) {
  switch (row.kind) {
    case 'commit':
      return <CommitRow commit={row.commit} />;
    case 'ticket':
      return <TicketRow ticket={row.ticket} />;
    case 'project':
      return (
        <>
          <Icon name="project" size={14} />
          <span class="find-title">{row.project.name}</span>
          <span class="faint small">Project in {row.program.name}</span>
        </>
      );
    case 'program':
      return (
        <>
          <Icon name="program" size={14} />
          <span class="find-title">{row.program.name}</span>
          <span class="faint small">Program · {row.program.key}</span>
        </>
      );
  }
}

function ActionContent({ action }: { action: PaletteAction }) {
  return (
    <>
      <Icon name={action.icon} size={14} />
      <span class="find-title">{action.label}</span>
      {action.keys && (
        <span class="find-keys">
          {action.keys.split('+').map((key) => (
            <Kbd key={key}>{key}</Kbd>
          ))}
        </span>
      )}
    </>
  );
}

interface EntryProps {
  on: boolean;
  onHover: () => void;
  onChoose: () => void;
  children: ComponentChildren;
}

function Entry({ on, onHover, onChoose, children }: EntryProps) {
  return (
    <button
      type="button"
      role="option"
      aria-selected={on}
      class={on ? 'find-item on' : 'find-item'}
      onMouseMove={onHover}
      // The field keeps the focus, as with the arrows and Enter, so that choosing lets go of it
      // the same way instead of the dialog handing it back to where the palette was opened.
      onMouseDown={(event) => event.preventDefault()}
      onClick={onChoose}
    >
      {children}
    </button>
  );
}

export function CommandPalette({ onClose }: CommandPaletteProps) {
  const store = useStore();
  const { view, go, openTicket, selected } = useNav();
  const { allRepos, openDiff, requestLink } = useCode();
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // The open tickets and those of the project on screen: never fetched by key.
  const known = useMemo(() => gatherCandidates(store.open, store.project?.tickets ?? []), [store.open, store.project]);
  const suggest = useSuggest();
  const work = { provider: useWork(), sessions: useSessionList(), setBanner: store.setBanner };
  // The pending counts of the accept action need the queue.
  const queueUnread = suggest.list === null && !suggest.loading;
  useEffect(() => {
    if (queueUnread) void suggest.reload();
  }, []); // Only when the palette opens.
  const lookUp = useKeyLookUp(query, known);
  const search = useTicketSearch(query);

  const { mode, text } = parsePaletteQuery(query);
  const finding = mode === 'find';
  const sha = finding ? parseRefQuery(query).sha : null;
  const commits = useCommitLookUp(sha, allRepos);
  const ref = useMemo(() => ticketReference(query), [query]);
  const rows = useMemo(() => {
    if (!finding) return [];
    const candidates = gatherCandidates(known, search.tickets, lookUp.ticket ? [lookUp.ticket] : []);
    const found: PaletteRow[] = commits.map((commit) => ({ kind: 'commit', commit }));
    return [...found, ...resultRows({ query, candidates, programs: store.programs, ref })];
  }, [finding, query, ref, known, search.tickets, lookUp.ticket, store.programs, commits]);

  const focusId = selected ?? (view.kind === 'project' ? (view.focus ?? null) : null);
  const focusTicket = focusId === null ? null : findTicket(store, focusId);
  const manager = canManage(store.me as Person | null);
  const suggestions = { queue: suggest, programs: store.programs };
  const context = { view, focusTicket, focusId, projectById: store.projectById, go, manager, requestLink, suggestions, work };
  const actions = filterActions(paletteActions(context), text);
  const total = rows.length + actions.length;

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    list.current?.querySelector('.find-item.on')?.scrollIntoView({ block: 'nearest' });
  }, [highlight]);

  // A choice leads elsewhere: the palette lets go of the focus rather than give it back to where
  // it was opened, so that what the choice opens (a ticket's panel) can take it.
  const leave = () => {
    input.current?.blur();
    onClose();
  };
  const choose = (index: number) => {
    if (index >= rows.length) {
      const action = actions[index - rows.length];
      if (!action) return;
      leave();
      action.run();
      return;
    }
    const row = rows[index];
    leave();
    if (row.kind === 'commit') openDiff({ kind: 'commit', repo: row.commit.repo, sha: row.commit.hash });
    else if (row.kind === 'ticket') openTicket(row.ticket.id);
    else if (row.kind === 'project') go({ kind: 'project', projectId: row.project.id, mode: 'board' });
    else go({ kind: 'program', programId: row.program.id });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'ArrowDown') setHighlight(clampIndex(highlight + 1, total));
    else if (event.key === 'ArrowUp') setHighlight(clampIndex(highlight - 1, total));
    else if (event.key === 'Enter') choose(highlight);
    else return;
    event.preventDefault();
  };

  const entry = (index: number, content: ComponentChildren, key: string) => (
    <Entry key={key} on={index === highlight} onHover={() => setHighlight(index)} onChoose={() => choose(index)}>
      {content}
    </Entry>
  );
  const blank = query.trim() === '';
  return (
    <Modal title="Find" className="find" onClose={onClose}>
      <div class="find-input">
        <Icon name={finding ? 'search' : 'bolt'} size={16} />
        <input
          ref={input}
          value={query}
          placeholder={placeholder}
          aria-label="Find, or > for actions"
          onInput={(event) => {
            setQuery(event.currentTarget.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
        {search.searching && <span class="spinner" />}
      </div>
      <div class="find-list" role="listbox" aria-label={finding ? 'Results' : 'Actions'} ref={list}>
        {rows.map((row, i) => entry(i, <RowContent row={row} />, `${row.kind}:${rowId(row)}`))}
        {finding && !blank && rows.length === 0 && !search.searching && (
          <div class="find-empty">{nothingFoundText(lookUp.message, ref)}</div>
        )}
        {blank && <Hint />}
        {actions.length > 0 && <div class="find-group">Actions</div>}
        {actions.map((action, i) => entry(rows.length + i, <ActionContent action={action} />, action.id))}
        {!finding && actions.length === 0 && <div class="find-empty">No action matches.</div>}
      </div>
      <Foot />
    </Modal>
  );
}

function rowId(row: PaletteRow): number | string {
  if (row.kind === 'commit') return `${row.commit.repo}@${row.commit.hash}`;
  if (row.kind === 'ticket') return row.ticket.id;
  return row.kind === 'project' ? row.project.id : row.program.id;
}
