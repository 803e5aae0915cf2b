// The workspace's neighbours for tests of what reads them: a store value and a navigation
// whose go and openTicket change the view and the open ticket as the shell does, and record.
import { act, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { vi, type Mock } from 'vitest';
import { NavCtx, type Nav, type View } from '../nav';
import { StoreCtx, type Store } from '../store';
import type { Program, Project, Ticket } from '../tickets';

export function program(id: number, key: string, name: string, projects: Project[] = []): Program {
  return { id, key, name, projects };
}

export function project(id: number, name: string, fields: Partial<Project> = {}): Project {
  return { id, name, archived: false, position: 0, agent_workable: true, ...fields };
}

export function ticket(id: number, fields: Partial<Ticket> = {}): Ticket {
  return { id, key: null, title: `Ticket ${id}`, stage_category: 'todo', ...fields };
}

function projectIndex(programs: Program[]): Store['projectById'] {
  return new Map(
    programs.flatMap((p) => (p.projects ?? []).map((pr) => [pr.id, { project: pr, program: p }] as const)),
  );
}

/** A loaded store of "mxv" signed in with a key; projectById follows the given programs. */
export function storeValue(fields: Partial<Store> = {}): Store {
  const programs = fields.programs ?? [];
  return {
    auth: {
      kind: 'key',
      quibb_available: true,
      redirect_uri: 'http://127.0.0.1:47613/callback',
      org: 'mxv',
      org_name: 'Marsh Vale',
      dev_build: false,
      dev_sign_in: false,
      dev_problem: null,
    },
    settings: undefined,
    me: null,
    programs,
    open: [],
    labels: [],
    dashboard: null,
    doneCounts: {},
    assignable: {},
    people: [],
    projectById: projectIndex(programs),
    boards: [],
    project: null,
    recent: [],
    recentMore: false,
    live: 'feed',
    loading: false,
    loadedAt: Date.now(),
    loadError: '',
    moved: new Set(),
    busy: new Set(),
    changed: { ids: [], n: 0 },
    feed: { events: [], n: 0 },
    banner: '',
    refresh: vi.fn(async () => {}),
    showProject: vi.fn(),
    loadAssignable: vi.fn(),
    reloadBoards: vi.fn(async () => []),
    loadOlderChanges: vi.fn(async () => {}),
    upsert: vi.fn(),
    createLabel: vi.fn(async (name: string) => ({ id: 0, name })),
    edit: vi.fn(async (t: Ticket) => t),
    move: vi.fn(async () => {}),
    setBoardPref: vi.fn(async () => {}),
    setBanner: vi.fn(),
    clearBanner: vi.fn(),
    ...fields,
  };
}

/** The navigation's calls, and where it stands now. */
export interface NavRecord {
  go: Mock<(view: View) => void>;
  openTicket: Mock<(id: number | null) => void>;
  newTicket: Mock<Nav['newTicket']>;
  find: Mock<() => void>;
  view: () => View;
  selected: () => number | null;
  /** Moves to a view as another part of the workspace would. */
  show: (view: View) => void;
}

interface HarnessProps {
  store: Store;
  record: NavRecord;
  start: { view: View; selected: number | null };
  children: ComponentChildren;
}

function Harness({ store, record, start, children }: HarnessProps) {
  const [view, setView] = useState(start.view);
  const [selected, setSelected] = useState(start.selected);
  record.view = () => view;
  record.selected = () => selected;
  record.show = setView;
  const nav: Nav = {
    view,
    go: (target) => {
      record.go(target);
      setView(target);
    },
    back: () => {},
    canGoBack: false,
    selected,
    openTicket: (id) => {
      record.openTicket(id);
      setSelected(id);
    },
    newTicket: record.newTicket,
    find: record.find,
  };
  return (
    <StoreCtx.Provider value={store}>
      <NavCtx.Provider value={nav}>{children}</NavCtx.Provider>
    </StoreCtx.Provider>
  );
}

/** Renders the ui inside the store and a navigation that starts at the given view. */
export function renderInWorkspace(
  ui: ComponentChildren,
  { store = storeValue(), view = { kind: 'home' }, selected = null }: { store?: Store; view?: View; selected?: number | null } = {},
) {
  const record: NavRecord = {
    go: vi.fn(),
    openTicket: vi.fn(),
    newTicket: vi.fn(),
    find: vi.fn(),
    view: () => view,
    selected: () => selected,
    show: () => {},
  };
  const start = { view, selected };
  const result = render(
    <Harness store={store} record={record} start={start}>
      {ui}
    </Harness>,
  );
  /** Shows a new store value, as the store's provider does after a change. */
  const showStore = (next: Store) =>
    result.rerender(
      <Harness store={next} record={record} start={start}>
        {ui}
      </Harness>,
    );
  const show = (target: View) => act(() => record.show(target));
  return { nav: record, showStore, show, unmount: result.unmount };
}
