import { act, fireEvent, render, renderHook, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { navToggleEvent } from '../frame';
import { viewLoadsSettled } from '../lib';
import { useNav, type Nav, type View } from '../nav';
import { StoreCtx, type Store } from '../store';
import { installFakeShell } from '../test/fakeShell';
import { storeValue as sharedStoreValue } from '../test/storeAndNav';
import { flush } from '../test/async';
import type { Ticket } from '../tickets';
import type { WorkValue } from '../work';
import { Workspace } from './WorkspaceShell';

// The sidebar stands in as the part of the workspace that navigates: it hands the test its NavCtx
// and the work provider's value.
// The views of the kinds in `failing`, and the tickets "ticket:<id>" in it, fail while they draw.
const probe = vi.hoisted(() => ({ nav: null as unknown as Nav, work: null as unknown as WorkValue, failing: new Set<string>() }));
vi.mock('../sidebar', async () => {
  const nav = await import('../nav');
  const work = await import('../work');
  return {
    Sidebar: () => {
      probe.nav = nav.useNav();
      probe.work = work.useWork();
      return null;
    },
  };
});

// Each view's page is its own feature; here a placeholder with the view's name stands for it.
vi.mock('./ViewPage', async () => {
  const { ViewPlaceholder } = await import('./ViewPlaceholder');
  return {
    ViewPage: ({ view }: { view: View }) => {
      if (probe.failing.has(view.kind)) throw new Error(`${view.kind} failed`);
      return <ViewPlaceholder view={view} />;
    },
  };
});

// The panel loads its ticket through the bridge, which these tests leave out; its place is what counts here.
vi.mock('../panel', () => ({
  TicketPanel: ({ id }: { id: number }) => {
    if (probe.failing.has(`ticket:${id}`)) throw new Error(`ticket ${id} failed`);
    return <aside class="tpanel" data-id={id} />;
  },
}));

const program = { id: 2, name: 'Harbour' };
const project = { id: 4, name: 'Quays' };

const storeValue = (fields: Partial<Store> = {}) =>
  sharedStoreValue({ programs: [{ ...program, projects: [project] }], ...fields });

const projectBoard = (tickets: Ticket[]): Store['project'] => ({
  id: 4,
  tickets,
  stages: [],
  board: null,
  createWorkflow: null,
  pref: { hide_done: false, done_days: null },
  stripCounts: {},
  loading: false,
  error: '',
});

let store: Store;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  probe.failing.clear();
  installFakeShell();
  store = storeValue();
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  document.querySelectorAll('body > .modal-scrim').forEach((scrim) => scrim.remove());
});

const noop = () => {};
function mount({ phone = false } = {}) {
  const shown = (value: Store) => (
    <StoreCtx.Provider value={value}>
      <Workspace phone={phone} onSignOut={noop} onSwitchOrg={noop} onAddOrg={noop} onAbout={noop} onSettingsSaved={noop} />
    </StoreCtx.Provider>
  );
  const result = render(shown(store));
  return { ...result, restore: (value: Store) => result.rerender(shown(value)) };
}

/** The palette and the transcript load their code when first shown. */
const viewsLoaded = () => act(async () => void (await viewLoadsSettled()));
const nav = (): Nav => probe.nav;
const step = (move: (nav: Nav) => void) => act(() => move(nav()));
const workspace = () => document.querySelector('.workspace')!;
const page = () => document.querySelector('.main > .page')!;
const shownTitle = () => page().querySelector('.empty-title')!.textContent;
const backButton = () => screen.queryByTitle('Back (Alt+←)');

describe('WorkspaceShell: history', () => {
  it('starts at Home without a Back button', () => {
    mount();
    expect(shownTitle()).toBe('Home');
    expect(backButton()).toBeNull();
  });

  it('going to the view shown adds no entry and leaves the Back button as it was', () => {
    mount();
    step((n) => n.go({ kind: 'home' }));
    expect(backButton()).toBeNull();
    step((n) => n.go({ kind: 'mine' }));
    step((n) => n.go({ kind: 'mine' }));
    fireEvent.click(backButton()!);
    expect(shownTitle()).toBe('Home');
    expect(backButton()).toBeNull();
  });

  it('switching a project from board to list adds no entry: Back returns to before the project', () => {
    mount();
    step((n) => n.go({ kind: 'mine' }));
    step((n) => n.go({ kind: 'project', projectId: 4, mode: 'board' }));
    fireEvent.keyDown(document.body, { key: 'l' });
    expect(nav().view).toEqual({ kind: 'project', projectId: 4, mode: 'list' });
    fireEvent.click(backButton()!);
    expect(shownTitle()).toBe('My work');
    fireEvent.keyDown(document.body, { key: 'ArrowLeft', altKey: true });
    expect(shownTitle()).toBe('Home');
    expect(backButton()).toBeNull();
  });

  it('after 51 navigations Back goes 50 steps and never reaches Home', () => {
    mount();
    for (let id = 1; id <= 51; id++) step((n) => n.go({ kind: 'program', programId: id }));
    for (let steps = 0; steps < 50; steps++) fireEvent.click(backButton()!);
    expect(nav().view).toEqual({ kind: 'program', programId: 1 });
    expect(backButton()).toBeNull();
  });

  const remounts: [name: string, from: View, to: View, fresh: boolean][] = [
    ['another program', { kind: 'program', programId: 2 }, { kind: 'program', programId: 3 }, true],
    ['another saved board', { kind: 'board', boardId: 1 }, { kind: 'board', boardId: 2 }, true],
    ['another kind of view', { kind: 'mine' }, { kind: 'work' }, true],
    ['another mode of the project', { kind: 'project', projectId: 4, mode: 'board' }, { kind: 'project', projectId: 4, mode: 'code' }, false],
    ['another project', { kind: 'project', projectId: 4, mode: 'board' }, { kind: 'project', projectId: 5, mode: 'board' }, false],
    ['another ticket in the suggestions', { kind: 'suggestions', task: 1 }, { kind: 'suggestions', task: 2 }, false],
  ];

  it.each(remounts)('mounts a fresh page for %s: %s', (_name, from, to, fresh) => {
    mount();
    step((n) => n.go(from));
    const before = page();
    step((n) => n.go(to));
    expect(page() === before).toBe(!fresh);
  });
});

describe('WorkspaceShell: a part that fails while it draws', () => {
  const failureNote = 'Something went wrong.Try again';

  it('shows the sentence in place of the view and logs it once, while navigation goes on; Try again draws it afresh', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    probe.failing.add('board');
    mount();
    step((n) => n.go({ kind: 'board', boardId: 1 }));
    expect(page().textContent).toBe(failureNote);
    expect(logged.mock.calls).toEqual([['drawing failed:', new Error('board failed')]]);

    step((n) => n.go({ kind: 'mine' }));
    expect(shownTitle()).toBe('My work');
    fireEvent.click(backButton()!);
    expect(page().textContent).toBe(failureNote);
    probe.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(shownTitle()).toBe('Board');
    logged.mockRestore();
  });

  it('shows the sentence in place of the ticket panel, beside the view, and another ticket opens', () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    probe.failing.add('ticket:7');
    mount();
    step((n) => n.openTicket(7));
    expect(document.querySelector('aside.tpanel')!.textContent).toBe(failureNote);
    expect(shownTitle()).toBe('Home');
    expect(logged).toHaveBeenCalledTimes(1);
    step((n) => n.openTicket(8));
    expect(document.querySelector('aside.tpanel')!.getAttribute('data-id')).toBe('8');
    logged.mockRestore();
  });
});

describe('WorkspaceShell: keys', () => {
  const inProject: View = { kind: 'project', projectId: 4, mode: 'list', focus: 9 };
  const openTicket = { id: 7, key: 'QUA-7', title: 'Fix the crane' };
  const projectTicket = { id: 8, key: 'QUA-8', title: 'Paint the bollards' };
  const noKeyTicket = { id: 11, key: null, title: 'Unkeyed' };

  interface Row {
    start?: View;
    selected?: number;
    key: KeyboardEventInit;
    /** Where the key is pressed: the page, a text field, editable content, or the page under an open dialog. */
    at?: 'page' | 'field' | 'editable' | 'dialog';
    view?: View;
    selectedAfter?: number | null;
    copied?: string;
    refreshed?: boolean;
    palette?: boolean;
    prevented: boolean;
  }

  const rows: [name: string, row: Row][] = [
    ['Ctrl+K opens the palette', { key: { key: 'k', ctrlKey: true }, palette: true, prevented: true }],
    ['Meta+K opens the palette, even in a field', { key: { key: 'K', metaKey: true }, at: 'field', palette: true, prevented: true }],
    ['Ctrl+N is taken for a new ticket', { key: { key: 'n', ctrlKey: true }, prevented: true }],
    ['Ctrl+Shift+N is not handled here', { key: { key: 'N', ctrlKey: true, shiftKey: true }, prevented: false }],
    ['Ctrl+1 goes Home', { start: { kind: 'work' }, key: { key: '1', ctrlKey: true }, view: { kind: 'home' }, prevented: true }],
    ['Ctrl+2 goes to My work, even in a field', { key: { key: '2', ctrlKey: true }, at: 'field', view: { kind: 'mine' }, prevented: true }],
    ['Ctrl+3 goes to Work', { key: { key: '3', ctrlKey: true }, view: { kind: 'work' }, prevented: true }],
    ['Ctrl+4 goes to Suggestions', { key: { key: '4', ctrlKey: true }, view: { kind: 'suggestions' }, prevented: true }],
    ['Ctrl+, goes to Settings', { key: { key: ',', ctrlKey: true }, view: { kind: 'settings' }, prevented: true }],
    ['F5 refreshes the data, never the page', { key: { key: 'F5' }, refreshed: true, prevented: true }],
    ['Ctrl+R refreshes the data', { key: { key: 'r', ctrlKey: true }, at: 'editable', refreshed: true, prevented: true }],
    ['Alt+Left with an empty history changes nothing', { key: { key: 'ArrowLeft', altKey: true }, prevented: true }],
    ['Alt+Left goes back', { start: { kind: 'mine' }, key: { key: 'ArrowLeft', altKey: true }, view: { kind: 'home' }, prevented: true }],
    ['Ctrl+Shift+C copies the key of an open ticket', { selected: 7, key: { key: 'C', ctrlKey: true, shiftKey: true }, copied: 'QUA-7', prevented: true }],
    ['Ctrl+Shift+C finds the ticket among the project on screen', { selected: 8, key: { key: 'c', ctrlKey: true, shiftKey: true }, copied: 'QUA-8', prevented: true }],
    ['Ctrl+Shift+C copies "#" and the id of a ticket without a key', { selected: 11, key: { key: 'c', metaKey: true, shiftKey: true }, copied: '#11', prevented: true }],
    ['Ctrl+Shift+C copies "#" and the id of a ticket the store does not hold', { selected: 42, key: { key: 'c', ctrlKey: true, shiftKey: true }, copied: '#42', prevented: true }],
    ['Ctrl+Shift+C in a text field leaves the field its own copy', { selected: 7, key: { key: 'c', ctrlKey: true, shiftKey: true }, at: 'field', prevented: false }],
    ['Ctrl+Shift+C without a ticket does nothing', { key: { key: 'c', ctrlKey: true, shiftKey: true }, prevented: false }],
    ['Escape closes the ticket', { selected: 7, key: { key: 'Escape' }, selectedAfter: null, prevented: false }],
    ['Escape in a field keeps the ticket', { selected: 7, key: { key: 'Escape' }, at: 'field', prevented: false }],
    ['B shows the project as a board, without its focus', { start: inProject, key: { key: 'b' }, view: { kind: 'project', projectId: 4, mode: 'board' }, prevented: false }],
    ['C shows the project\'s code', { start: inProject, key: { key: 'C' }, view: { kind: 'project', projectId: 4, mode: 'code' }, prevented: false }],
    ['B in a field does nothing', { start: inProject, key: { key: 'b' }, at: 'field', prevented: false }],
    ['B in editable content does nothing', { start: inProject, key: { key: 'b' }, at: 'editable', prevented: false }],
    ['B while a dialog is open does nothing', { start: inProject, key: { key: 'b' }, at: 'dialog', prevented: false }],
    ['Shift+B does nothing', { start: inProject, key: { key: 'B', shiftKey: true }, prevented: false }],
    ['B outside a project does nothing', { start: { kind: 'mine' }, key: { key: 'b' }, prevented: false }],
  ];

  function target(at: Row['at']): Element {
    const main = document.querySelector('.main')!;
    switch (at) {
      case 'field':
        return main.appendChild(document.createElement('input'));
      case 'editable': {
        const note = main.appendChild(document.createElement('div'));
        note.setAttribute('contenteditable', '');
        return note;
      }
      case 'dialog':
        document.body.appendChild(document.createElement('div')).className = 'modal-scrim';
        return document.body;
      default:
        return document.body;
    }
  }

  it.each(rows)('%s', async (_name, row) => {
    store = storeValue({ open: [openTicket, noKeyTicket], project: projectBoard([projectTicket]) });
    mount();
    if (row.start) step((n) => n.go(row.start!));
    if (row.selected !== undefined) step((n) => n.openTicket(row.selected!));
    const before = nav();

    const notPrevented = fireEvent.keyDown(target(row.at), row.key);

    expect(!notPrevented).toBe(row.prevented);
    expect(nav().view).toEqual(row.view ?? before.view);
    expect(nav().selected).toBe(row.selectedAfter === undefined ? before.selected : row.selectedAfter);
    expect(writeText.mock.calls).toEqual(row.copied === undefined ? [] : [[row.copied]]);
    expect(store.refresh).toHaveBeenCalledTimes(row.refreshed ? 1 : 0);
    await viewsLoaded();
    expect(screen.queryByRole('dialog', { name: 'Find' }) !== null).toBe(row.palette ?? false);
  });

  it('ignores a clipboard that refuses', async () => {
    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    mount();
    step((n) => n.openTicket(3));
    fireEvent.keyDown(document.body, { key: 'c', ctrlKey: true, shiftKey: true });
    await act(() => Promise.resolve());
    expect(writeText).toHaveBeenCalledWith('#3');
  });

  it('listens only while mounted', () => {
    const { unmount } = mount();
    unmount();
    fireEvent.keyDown(document.body, { key: 'F5' });
    expect(store.refresh).not.toHaveBeenCalled();
  });

  it('closes the palette through its own onClose', async () => {
    mount();
    fireEvent.keyDown(document.body, { key: 'k', ctrlKey: true });
    await viewsLoaded();
    expect(screen.getByRole('dialog', { name: 'Find' })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Find' })).toBeNull();
  });
});

describe('WorkspaceShell: regions', () => {
  it('marks the workspace while a ticket is open', () => {
    mount();
    expect(workspace().className).toBe('workspace');
    step((n) => n.openTicket(5));
    expect(workspace().className).toBe('workspace with-panel');
  });

  it('shows an opened ticket: a transcript that would hide it gives way, one with room beside it stays', async () => {
    const shell = installFakeShell();
    shell.answer('work_list', () => [{ task_id: 8, key: 'ACME-8', title: 'Run', status: 'running', conversation: 'c8' }]);
    const cases: [boolean, string[]][] = [
      [false, ['tpanel']],
      [true, ['tpanel', 'tpanel transcript']],
    ];
    for (const [room, panels] of cases) {
      vi.stubGlobal('matchMedia', (query: string) => ({ matches: room && query === '(min-width: 1400px)' }));
      const { unmount } = mount();
      await flush();
      act(() => probe.work.openTranscript(8));
      await viewsLoaded();
      expect(document.querySelector('.tpanel.transcript')).not.toBeNull();
      step((n) => n.openTicket(5));
      expect([...document.querySelectorAll('.workspace > .tpanel')].map((p) => p.className)).toEqual(panels);
      unmount();
    }
    vi.unstubAllGlobals();
  });

  it('shows the store\'s banner; Dismiss empties it', () => {
    store = storeValue({ banner: 'The ticket could not be read, so work did not start.' });
    const { restore } = mount();
    expect(screen.getByRole('alert').textContent).toBe('The ticket could not be read, so work did not start.');
    fireEvent.click(screen.getByTitle('Dismiss'));
    expect(store.setBanner).toHaveBeenCalledWith('');
    restore({ ...store, banner: '' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('makes the store drop its project whenever the view leaves a project, and once at start', () => {
    mount();
    expect(store.showProject).toHaveBeenCalledTimes(1);
    expect(store.showProject).toHaveBeenLastCalledWith(null);
    step((n) => n.go({ kind: 'project', projectId: 4, mode: 'board' }));
    step((n) => n.go({ kind: 'project', projectId: 4, mode: 'list' }));
    step((n) => n.go({ kind: 'project', projectId: 5, mode: 'list' }));
    expect(store.showProject).toHaveBeenCalledTimes(1);
    step((n) => n.go({ kind: 'home' }));
    expect(store.showProject).toHaveBeenCalledTimes(2);
    expect(store.showProject).toHaveBeenLastCalledWith(null);
    step((n) => n.go({ kind: 'mine' }));
    expect(store.showProject).toHaveBeenCalledTimes(2);
  });
});

describe('WorkspaceShell: the phone drawer', () => {
  const toggle = () => act(() => void window.dispatchEvent(new Event(navToggleEvent)));
  const drawerOpen = () => workspace().classList.contains('nav-open');
  const scrim = () => document.querySelector('.workspace > .nav-scrim');

  it('the Menu button opens and closes it, with a scrim between it and the page', () => {
    mount({ phone: true });
    toggle();
    expect(drawerOpen()).toBe(true);
    expect(scrim()!.getAttribute('aria-hidden')).toBe('true');
    toggle();
    expect(drawerOpen()).toBe(false);
    expect(scrim()).toBeNull();
  });

  const moves: [name: string, move: (nav: Nav) => void, stays: boolean][] = [
    ['choosing another view closes it', (n) => n.go({ kind: 'work' }), false],
    ['choosing a ticket closes it', (n) => n.openTicket(4), false],
    ['choosing the view already shown leaves it open', (n) => n.go({ kind: 'home' }), true],
  ];

  it.each(moves)('%s', (_name, move, stays) => {
    mount({ phone: true });
    toggle();
    step(move);
    expect(drawerOpen()).toBe(stays);
  });

  it('a click on the scrim closes it', () => {
    mount({ phone: true });
    toggle();
    fireEvent.click(scrim()!);
    expect(drawerOpen()).toBe(false);
  });

  it('is never opened away from a phone', () => {
    mount({ phone: false });
    toggle();
    expect(drawerOpen()).toBe(false);
  });
});

describe('useNav', () => {
  it('throws outside the workspace', () => {
    expect(() => renderHook(() => useNav())).toThrow('useNav outside NavCtx');
  });
});
