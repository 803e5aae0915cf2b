import { act, fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNav } from '../nav';
import type { ChangeEvent, Store } from '../store';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { workValue } from '../test/work';
import { renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { WorkCtx, type WorkValue } from '../work';
import type { BoardCards } from './columns';
import { BoardPage } from './BoardPage';

let shell: FakeShell;
let work: WorkValue & { toast: ReturnType<typeof vi.fn> };

const cards: BoardCards = {
  stages: [
    { id: 1, name: 'Ready', category: 'todo', position: 1, workflow: 10, project: 31 },
    { id: 2, name: 'Doing', category: 'in_progress', position: 2, workflow: 10, project: 31 },
    { id: 9, name: 'Next', category: 'todo', position: 1, workflow: 90, project: 99 },
  ],
  columns: [
    {
      id: 'c1',
      name: 'Ready',
      kind: 'custom',
      categories: [],
      stages: [1],
      done: false,
      tickets: [ticket(5, { key: 'ZEX-5', title: 'Slow push', stage: 1, stage_workflow_id: 10 })],
    },
    { id: 'c2', name: 'Doing', kind: 'custom', categories: [], stages: [2], done: false, tickets: [] },
    { id: 'c3', name: 'Elsewhere', kind: 'custom', categories: [], stages: [9], done: false, tickets: [] },
  ],
  total: 1,
  hidden: 0,
};

const board = { id: 4, name: 'Team', scope: { programs: [], projects: [] }, layout: 'custom', columns: [] };

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  shell.answer('api_get', () => structuredClone(cards));
  work = workValue({ toast: vi.fn(() => 1) });
});
afterEach(() => vi.useRealTimers());

const reads = () => shell.calls.filter((c) => c.cmd === 'api_get' && c.args.path === '/api/saved-boards/4/tickets/').length;
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const flush = () => wait(0);

/** The board the navigation stands on, as the workspace shows it. */
function ShownBoard() {
  const { view } = useNav();
  return view.kind === 'board' ? <BoardPage boardId={view.boardId} /> : null;
}

async function openBoard(fields: Partial<Store> = {}) {
  const store = storeValue({ boards: [board], ...fields });
  const ui = (
    <WorkCtx.Provider value={work}>
      <ShownBoard />
    </WorkCtx.Provider>
  );
  const result = renderInWorkspace(ui, { store, view: { kind: 'board', boardId: 4 } });
  await flush();
  return { store, ...result, ui };
}

const column = (name: string) => screen.getByRole('region', { name });
const drag = (to: string) => {
  fireEvent.dragStart(screen.getByText('Slow push').closest('.tcard')!, { dataTransfer: { setData: () => {} } });
  fireEvent.dragOver(column(to));
  fireEvent.drop(column(to));
};

describe('saved board', () => {
  it('shows the columns the service lays out', async () => {
    await openBoard();
    expect([...document.querySelectorAll('.column')].map((c) => c.getAttribute('aria-label'))).toEqual(['Ready', 'Doing', 'Elsewhere']);
    expect(column('Doing').textContent).toContain('Empty');
    expect(screen.getByText('Every program and project')).toBeTruthy();
  });

  it('moves a dropped card to the fitting stage, then reads the board again', async () => {
    const { store } = await openBoard();
    const before = reads();
    drag('Doing');
    expect(column('Doing').textContent).toContain('Slow push');
    expect(store.move).toHaveBeenCalledWith(expect.objectContaining({ id: 5 }), expect.objectContaining({ id: 2 }));
    await flush();
    expect(reads()).toBe(before + 1);
  });

  it('leaves a card where it is when the column has no stage of its workflow', async () => {
    const { store } = await openBoard();
    drag('Elsewhere');
    expect(store.move).not.toHaveBeenCalled();
    expect(work.toast).toHaveBeenCalledWith({
      kind: 'failed',
      title: 'ZEX-5 stays where it is',
      body: 'That project has no stage in Elsewhere',
      taskId: 5,
    });
  });

  it('reads every minute', async () => {
    await openBoard();
    const before = reads();
    await wait(60_000);
    expect(reads()).toBe(before + 1);
  });

  it.each<[string, ChangeEvent, number]>([
    ['a ticket on the board', { id: 1, task: 5, verb: 'renamed' }, 1],
    ['a project of its stages', { id: 1, task: 77, verb: 'created', project: 99 }, 1],
    ['a ticket of another board', { id: 1, task: 77, verb: 'renamed', project: 5 }, 0],
  ])('reads again 2 s after a change batch about %s', async (_, event, more) => {
    const { store, showStore } = await openBoard();
    const before = reads();
    showStore({ ...store, feed: { events: [event], n: 1 } });
    await wait(1_900);
    expect(reads()).toBe(before);
    await wait(100);
    expect(reads()).toBe(before + more);
  });

  it('says when the board is gone once the boards were read again', async () => {
    const { store } = await openBoard({ boards: [] });
    expect(store.reloadBoards).toHaveBeenCalledTimes(1);
    expect(screen.getByText("This board isn't there any more.")).toBeTruthy();
  });

  it('reads the boards again for another missing board before calling it gone', async () => {
    const { store, show } = await openBoard({ boards: [] });
    await show({ kind: 'board', boardId: 5 });
    expect(store.reloadBoards).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Loading…')).toBeTruthy();
  });

  it('starts another board afresh, without the dialog of the one before', async () => {
    const { show } = await openBoard({ boards: [board, { ...board, id: 5, name: 'Ops' }] });
    fireEvent.click(screen.getByRole('button', { name: /Rename \/ Scope/ }));
    expect(document.querySelector('.modal-scrim')).toBeTruthy();
    await show({ kind: 'board', boardId: 5 });
    expect(screen.getByRole('heading', { name: 'Ops' })).toBeTruthy();
    expect(document.querySelector('.modal-scrim')).toBeNull();
  });

  it('keeps its empty state when a change arrives for an answer that leaves out columns and stages', async () => {
    shell.answer('api_get', () => ({ total: 0, hidden: 0 }));
    const { store, showStore } = await openBoard();
    showStore({ ...store, feed: { events: [{ id: 1, task: 5, verb: 'renamed', project: 31 }], n: 1 } });
    await wait(2_000);
    expect(screen.getByText('Nothing on this board.')).toBeTruthy();
  });

  it('reads 2 s after the last of two change batches close together', async () => {
    const { store, showStore } = await openBoard();
    const before = reads();
    const event: ChangeEvent = { id: 1, task: 5, verb: 'renamed' };
    showStore({ ...store, feed: { events: [event], n: 1 } });
    await wait(1_500);
    showStore({ ...store, feed: { events: [event], n: 2 } });
    await wait(1_900);
    expect(reads()).toBe(before);
    await wait(100);
    expect(reads()).toBe(before + 1);
  });

  it('puts up a banner when the Done setting is not saved', async () => {
    shell.answer('api_write', () => {
      throw { kind: 'network', status: 0, message: 'Offline' };
    });
    const { store } = await openBoard();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Hide Done' }));
    await flush();
    expect(store.setBanner).toHaveBeenCalledWith(
      "Could not save the Done setting. Can't reach Brindlewick. Check the connection; the app keeps trying.",
    );
  });

  it('says how many tickets the board leaves out', async () => {
    shell.answer('api_get', () => ({ ...structuredClone(cards), hidden: 3, limit: 50, done_days: 7 }));
    await openBoard();
    expect(document.querySelector('.pad-row')?.textContent).toBe(
      '3 more not shown. The most urgent and newest open tickets are shown (50 at most); Done ones are those of the last 7 days.',
    );
  });

  it.each<[string, Partial<BoardCards>]>([
    ['no ticket in any column and none in all', { columns: cards.columns.map((c) => ({ ...c, tickets: [] })), total: 0 }],
    ['tickets but no columns to show them in', { columns: [], total: 4 }],
  ])('shows its empty state for an answer with %s', async (_, answer) => {
    shell.answer('api_get', () => ({ ...structuredClone(cards), ...answer }));
    await openBoard();
    expect(screen.getByText('Nothing on this board.')).toBeTruthy();
    expect(document.querySelector('.board')).toBeNull();
  });
});
