// The navigation column of the workspace: it only navigates and opens dialogs.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { useApprovals } from '../approvals';
import { ErrorNote, Icon, Kbd } from '../components';
import { ProgramDialog, SavedBoardDialog } from '../dialogs';
import { timeAgo } from '../format';
import { classNames } from '../lib';
import { useNav, type View, type ViewKind } from '../nav';
import { OrgSwitcher, orgDisplayName } from '../signin';
import { useStore, type Store } from '../store';
import { useSuggest } from '../suggest';
import { canManage, type Person, type Program } from '../tickets';
import { countRuns, useSessions, useWork } from '../work';
import { listedProjects, sidebarCounts, type SidebarCounts } from './counts';
import { liveLine } from './liveLine';
import { useOpenGroups } from './openGroups';

export interface SidebarProps {
  onSignOut: () => void;
  onSwitchOrg: (org: string) => void;
  onAddOrg: () => void;
}

interface FixedView {
  label: string;
  icon: string;
  title?: string;
  view: View;
}

const fixedViews: FixedView[] = [
  { label: 'Home', icon: 'home', view: { kind: 'home' } },
  { label: 'My work', icon: 'mine', view: { kind: 'mine' } },
  { label: 'Work', icon: 'play', title: 'Work in TKH (Ctrl+3)', view: { kind: 'work' } },
  {
    label: 'Needs your OK',
    icon: 'shield',
    title: 'Requests waiting for your OK in Yeslane',
    view: { kind: 'approvals' },
  },
  {
    label: 'Suggestions',
    icon: 'sparkle',
    title: 'Suggestions to accept or drop (Ctrl+4)',
    view: { kind: 'suggestions' },
  },
];

function suggestionCount(n: number): ComponentChildren {
  if (n === 0) return null;
  const title = `${n} suggestion${n === 1 ? '' : 's'} waiting for a decision`;
  return (
    <span class="nav-count ai" title={title}>
      {n}
    </span>
  );
}

function approvalsCount(n: number): ComponentChildren {
  if (n === 0) return null;
  return (
    <span class="nav-count needs" title={`${n} waiting for your OK`}>
      {n}
    </span>
  );
}

/** Runs that need the person first; else the live runs here and on other desks. */
function workCount(needsYou: number, running: number): ComponentChildren {
  if (needsYou > 0) {
    const title = `${needsYou} ${needsYou === 1 ? 'needs' : 'need'} you in TKH`;
    return (
      <span class="nav-count needs" title={title}>
        <Icon name="hand" size={11} />
        {needsYou}
      </span>
    );
  }
  if (running === 0) return null;
  return (
    <span class="nav-count faint" title={`${running} running`}>
      {running} running
    </span>
  );
}

/** The Work view's count, from the work provider. */
function useWorkCount(): ComponentChildren {
  const { needsYou, remote } = useWork();
  return workCount(needsYou, useSessions((sessions) => countRuns(sessions, remote)));
}

/** The counts of the fixed views that have one. */
function fixedCounts(
  counts: SidebarCounts,
  suggestions: number,
  approvals: number,
  work: ComponentChildren,
): Partial<Record<ViewKind, ComponentChildren>> {
  return {
    mine: counts.mine > 0 && <span class="nav-count">{counts.mine}</span>,
    work,
    approvals: approvalsCount(approvals),
    suggestions: suggestionCount(suggestions),
  };
}

interface NavItemProps {
  on?: boolean;
  sub?: boolean;
  title?: string;
  onClick: () => void;
  children: ComponentChildren;
}

function NavItem({ on = false, sub = false, title, onClick, children }: NavItemProps) {
  return (
    <button type="button" class={classNames('nav-item', sub && 'nav-sub', on && 'on')} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

function HeadingAdd({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" class="nav-heading-add" title={label} aria-label={label} onClick={onClick}>
      <Icon name="plus" size={12} />
    </button>
  );
}

function viewProgramId(view: View, projectById: Store['projectById']): number | undefined {
  if (view.kind === 'program') return view.programId;
  if (view.kind === 'project') return projectById.get(view.projectId)?.program.id;
  return undefined;
}

interface ProgramGroupProps {
  program: Program;
  open: boolean;
  counts: SidebarCounts;
  onToggle: () => void;
}

function ProgramGroup({ program, open, counts, onToggle }: ProgramGroupProps) {
  const { view, go } = useNav();
  const mode = view.kind === 'project' ? view.mode : 'board';
  return (
    <div class="nav-group">
      <div class={classNames('nav-item', view.kind === 'program' && view.programId === program.id && 'on')}>
        <button
          type="button"
          class="nav-twisty"
          aria-expanded={open}
          title={open ? 'Hide projects' : 'Show projects'}
          onClick={onToggle}
        >
          <Icon name="chevron" size={12} className={open ? 'rot' : undefined} />
        </button>
        <button type="button" class="nav-label" onClick={() => go({ kind: 'program', programId: program.id })}>
          <span class="pkey">{program.key}</span>
          <span class="ellipsis">{program.name}</span>
        </button>
        <span class="nav-count faint">{counts.byProgram.get(program.id) ?? 0}</span>
      </div>
      {open &&
        listedProjects(program.projects).map((project) => {
          const count = counts.byProject.get(project.id) ?? 0;
          return (
            <NavItem
              key={project.id}
              sub
              on={view.kind === 'project' && view.projectId === project.id}
              onClick={() => go({ kind: 'project', projectId: project.id, mode })}
            >
              <span class="ellipsis">{project.name}</span>
              <span class="spacer" />
              {count > 0 && <span class="nav-count faint">{count}</span>}
            </NavItem>
          );
        })}
    </div>
  );
}

/** What stands under Programs while there are none: why the first load failed, or that it is under way. */
function NoPrograms({ store }: { store: Store }) {
  if (store.loadedAt === null && store.loadError && !store.loading) {
    return <ErrorNote text={store.loadError} onRetry={() => void store.refresh()} />;
  }
  return <div class="nav-empty">{store.loadedAt !== null ? 'No programs yet.' : 'Loading…'}</div>;
}

export function Sidebar({ onSignOut, onSwitchOrg, onAddOrg }: SidebarProps) {
  const store = useStore();
  const { view, go, find, newTicket } = useNav();
  const groups = useOpenGroups();
  const [making, setMaking] = useState<'board' | 'program' | null>(null);
  const stopMaking = () => setMaking(null);
  const meId = typeof store.me?.id === 'number' ? store.me.id : null;
  const counts = useMemo(
    () => sidebarCounts(store.open, meId, store.projectById),
    [store.open, meId, store.projectById],
  );

  // Following the view opens its program's group; only the twisty closes a group.
  const followed = viewProgramId(view, store.projectById);
  const { reveal } = groups;
  useEffect(() => {
    if (followed !== undefined) reveal(followed);
  }, [followed, reveal]);

  const shownCounts = fixedCounts(counts, useSuggest().count, useApprovals().pending.length, useWorkCount());
  const live = liveLine(store.live, store.loading);
  return (
    <nav class="sidebar" aria-label="Brindlewick">
      <OrgSwitcher auth={store.auth} onSwitch={onSwitchOrg} onAdd={onAddOrg} />
      <button type="button" class="find-btn" onClick={() => find()}>
        <Icon name="search" size={14} />
        Find
        <span class="spacer" />
        <Kbd>Ctrl</Kbd>
        <Kbd>K</Kbd>
      </button>
      <button type="button" class="new-btn" title="New ticket (Ctrl+N)" onClick={() => newTicket()}>
        <Icon name="plus" size={14} />
        New ticket
      </button>
      <div class="nav-scroll">
        {fixedViews.map((item) => (
          <NavItem key={item.label} on={view.kind === item.view.kind} title={item.title} onClick={() => go(item.view)}>
            <Icon name={item.icon} />
            {item.label}
            <span class="spacer" />
            {shownCounts[item.view.kind]}
          </NavItem>
        ))}

        <div class="nav-heading">
          Boards
          <HeadingAdd label="New board" onClick={() => setMaking('board')} />
        </div>
        {store.boards.map((board) => {
          const id = board.id as number;
          const name = String(board.name ?? '');
          return (
            <NavItem
              key={id}
              on={view.kind === 'board' && view.boardId === id}
              title={name}
              onClick={() => go({ kind: 'board', boardId: id })}
            >
              <Icon name="board" />
              <span class="ellipsis">{name}</span>
            </NavItem>
          );
        })}
        {store.boards.length === 0 && (
          <button type="button" class="nav-empty nav-link" onClick={() => setMaking('board')}>
            + New board
          </button>
        )}

        <div class="nav-heading">
          Programs
          {canManage(store.me as Person | null) && (
            <HeadingAdd label="New program" onClick={() => setMaking('program')} />
          )}
        </div>
        {store.programs.length === 0 && <NoPrograms store={store} />}
        {store.programs.map((program) => (
          <ProgramGroup
            key={program.id}
            program={program}
            open={groups.open.includes(program.id)}
            counts={counts}
            onToggle={() => groups.toggle(program.id)}
          />
        ))}
      </div>

      <div class="sidebar-foot">
        <NavItem on={view.kind === 'settings'} onClick={() => go({ kind: 'settings' })}>
          <Icon name="settings" />
          Settings
        </NavItem>
        <NavItem title={`Sign out of ${orgDisplayName(store.auth)}`} onClick={() => onSignOut()}>
          <Icon name="back" />
          Sign out
        </NavItem>
        <button type="button" class="live" title={live.title} onClick={() => void store.refresh()}>
          <span class={live.dotClass} />
          {live.text}
          <span class="spacer" />
          <span class="faint ellipsis">{timeAgo(store.loadedAt)}</span>
        </button>
      </div>
      {making === 'board' && <SavedBoardDialog board={null} onClose={stopMaking} />}
      {making === 'program' && <ProgramDialog program={null} onClose={stopMaking} />}
    </nav>
  );
}
