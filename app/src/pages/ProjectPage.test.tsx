import { act, fireEvent, screen, within } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ProjectBoard, Store } from '../store';
import { SuggestCtx, type SuggestValue } from '../suggest';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { suggestValue } from '../test/suggest';
import type { Stage, Ticket } from '../tickets';
import { ProjectPage } from './ProjectPage';

/** How often each ticket's card has been drawn: every card draws its key chip once. */
const drawn = vi.hoisted(() => new Map<number, number>());
vi.mock('../components', async (importOriginal) => {
  const real = await importOriginal<typeof import('../components')>();
  const KeyChip = (props: Parameters<typeof real.KeyChip>[0]) => {
    drawn.set(props.t.id, (drawn.get(props.t.id) ?? 0) + 1);
    return real.KeyChip(props);
  };
  return { ...real, KeyChip };
});

const stage = (id: number, name: string, category: string, workflow: number, fields: Partial<Stage> = {}): Stage => ({
  id,
  name,
  category,
  position: id,
  workflow,
  ...fields,
});

const stages = [
  stage(1, 'Ready', 'todo', 10),
  stage(2, 'Doing', 'in_progress', 10, { wip_limit: 3 }),
  stage(3, 'Shipped', 'done', 10),
  stage(4, 'Triage', 'backlog', 20),
  stage(5, 'Fixed', 'done', 20),
];

const inStage = (id: number, s: Stage, fields: Partial<Ticket> = {}) =>
  ticket(id, { key: `P-${id}`, stage: s.id, stage_name: s.name, stage_category: s.category, stage_workflow_id: s.workflow, ...fields });

function tickets(): Ticket[] {
  const done = Array.from({ length: 25 }, (_, i) =>
    inStage(100 + i, stages[2], { updated_at: `2026-01-${String(i + 1).padStart(2, '0')}T00:00:00Z` }),
  );
  const doing = Array.from({ length: 4 }, (_, i) => inStage(10 + i, stages[1], { title: i === 0 ? 'Alpha' : `Doing ${i}` }));
  return [inStage(1, stages[0], { title: 'Plan' }), ...doing, ...done, inStage(50, stages[3], { title: 'Crash' })];
}

function boardOf(fields: Partial<ProjectBoard> = {}): ProjectBoard {
  return {
    id: 7,
    tickets: tickets(),
    stages,
    board: 1,
    createWorkflow: 10,
    pref: { hide_done: false, done_days: null },
    stripCounts: {},
    loading: false,
    error: '',
    ...fields,
  };
}

let suggest: SuggestValue;

beforeEach(() => {
  let selection: readonly number[] = [];
  suggest = suggestValue({
    setSelection: (ids: readonly number[]) => {
      selection = ids;
    },
  });
  Object.defineProperty(suggest, 'selection', { get: () => selection });
});

function open(mode: 'board' | 'list', fields: Partial<Store> = {}) {
  const store = storeValue({ programs: [program(3, 'ZEX', 'Zephyr', [project(7, 'Push')])], project: boardOf(), ...fields });
  const page = () => (
    <SuggestCtx.Provider value={{ ...suggest }}>
      <ProjectPage projectId={7} mode={mode} />
    </SuggestCtx.Provider>
  );
  const result = renderInWorkspace(page(), { store, view: { kind: 'project', projectId: 7, mode } });
  return { store, ...result };
}

const retitled = (id: number) => (t: Ticket) => (t.id === id ? { ...t, title: `${t.title}, again` } : t);
const column = (name: string) => screen.getByRole('region', { name });
const cardKeys = (name: string) => [...column(name).querySelectorAll('.tcard .key')].map((k) => k.textContent);

describe('opening', () => {
  it('asks the store for the project before the page is painted', () => {
    // Effects wait for the paint; an outer act holds them back until it ends.
    let askedBeforePaint: unknown[][] = [];
    act(() => {
      const { store } = open('board', { project: null });
      askedBeforePaint = [...vi.mocked(store.showProject).mock.calls];
    });
    expect(askedBeforePaint).toEqual([[7]]);
  });
});

describe('board', () => {
  it('shows one row of columns per workflow', () => {
    open('board');
    const rows = [...document.querySelectorAll('.board')].map((row) =>
      [...row.querySelectorAll('.column')].map((c) => c.getAttribute('aria-label')),
    );
    expect(rows).toEqual([
      ['Ready', 'Doing', 'Shipped'],
      ['Triage', 'Fixed'],
    ]);
  });

  it('shows the 20 most recently updated done tickets and points to the list for the rest', () => {
    open('board');
    const keys = cardKeys('Shipped');
    expect(keys).toHaveLength(20);
    expect(keys[0]).toBe('P-124');
    expect(keys).not.toContain('P-104');
    expect(column('Shipped').textContent).toContain('5 older done tickets are in the list view');
  });

  it('marks a stage over its limit, counting the tickets the filter hides', () => {
    open('board');
    fireEvent.input(screen.getByRole('searchbox', { name: 'Filter by key or title' }), { target: { value: 'alpha' } });
    const count = column('Doing').querySelector('.count')!;
    expect(count.textContent).toBe('4 / 3');
    expect(count.className).toContain('over');
    expect(count.getAttribute('title')).toBe('Work-in-progress limit 3');
    expect(cardKeys('Doing')).toEqual(['P-10']);
    expect(column('Ready').textContent).toContain('None match the filter');
  });

  it('moves a dropped card within its workflow only', () => {
    const { store } = open('board');
    const card = within(column('Ready')).getByText('Plan').closest('.tcard')!;
    fireEvent.dragStart(card, { dataTransfer: { setData: () => {} } });
    expect(column('Doing').className).toContain('drop-ok');
    expect(column('Triage').className).not.toContain('drop-ok');
    expect(column('Ready').className).not.toContain('drop-ok');
    fireEvent.dragOver(column('Doing'));
    expect(column('Doing').className).toContain('drop-over');
    fireEvent.drop(column('Triage'));
    expect(store.move).not.toHaveBeenCalled();

    fireEvent.dragStart(card, { dataTransfer: { setData: () => {} } });
    fireEvent.drop(column('Doing'));
    expect(store.move).toHaveBeenCalledWith(expect.objectContaining({ id: 1 }), stages[1]);
    expect(document.querySelector('.drop-ok')).toBeNull();
  });

  it('collapses done stages to strips while done is hidden, and shows them again on a click', () => {
    const { store } = open('board', { project: boardOf({ pref: { hide_done: true, done_days: 3 }, stripCounts: { 3: 40, 5: 2 } }) });
    expect(screen.getByText('6 open · 42 done (hidden)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Shipped · 40 hidden. Show them.' }));
    expect(store.setBoardPref).toHaveBeenCalledWith(7, { hide_done: false, done_days: 3 });
  });
  it.each<[string, (store: Store) => Partial<Store>, boolean]>([
    ['another ticket changes', (s) => ({ project: { ...s.project!, tickets: s.project!.tickets.map(retitled(10)) } }), false],
    ['another ticket is moved and busy', () => ({ moved: new Set([10]), busy: new Set([10]) }), false],
    ['its own ticket changes', (s) => ({ project: { ...s.project!, tickets: s.project!.tickets.map(retitled(1)) } }), true],
    ['its own ticket is moved', () => ({ moved: new Set([1]) }), true],
  ])('draws a card again only for its own ticket or flags: %s', (_, change, again) => {
    const { store, showStore } = open('board');
    drawn.clear();
    showStore({ ...store, ...change(store) });
    expect(drawn.get(1) ?? 0).toBe(again ? 1 : 0);
  });

  it('draws only the cards whose selection changes when a ticket is opened', () => {
    open('board');
    fireEvent.click(screen.getByText('Plan'));
    drawn.clear();
    fireEvent.click(screen.getByText('Alpha'));
    expect(Object.fromEntries(drawn)).toEqual({ 1: 1, 10: 1 });
    expect(screen.getByText('Alpha').closest('.tcard')!.classList.contains('on')).toBe(true);
  });
});

describe('list', () => {
  const rowKeys = () => [...document.querySelectorAll('tbody .key')].map((k) => k.textContent).sort();

  it.each<[string, (store: Store) => Partial<Store>, boolean]>([
    ['another ticket changes', (s) => ({ project: { ...s.project!, tickets: s.project!.tickets.map(retitled(10)) } }), false],
    ['another ticket is moved', () => ({ moved: new Set([10]) }), false],
    ['its own ticket changes', (s) => ({ project: { ...s.project!, tickets: s.project!.tickets.map(retitled(1)) } }), true],
    ['its own ticket is moved', () => ({ moved: new Set([1]) }), true],
  ])('draws a row again only for its own ticket or flags: %s', (_, change, again) => {
    const { store, showStore } = open('list');
    drawn.clear();
    showStore({ ...store, ...change(store) });
    expect(drawn.get(1) ?? 0).toBe(again ? 1 : 0);
  });

  it('draws only the rows whose opening changes when a ticket is opened', () => {
    open('list');
    fireEvent.click(screen.getByText('Plan'));
    drawn.clear();
    fireEvent.click(screen.getByText('Alpha'));
    expect(Object.fromEntries(drawn)).toEqual({ 1: 1, 10: 1 });
    expect(screen.getByText('Alpha').closest('tr')!.classList.contains('on')).toBe(true);
  });

  it.each<[string, (() => void) | null, number]>([
    ['leaves done tickets out', null, 6],
    ['shows them when ticked', () => fireEvent.click(screen.getByRole('checkbox', { name: 'Show done' })), 31],
    [
      'shows a done stage the filter names',
      () => fireEvent.change(screen.getByRole('combobox', { name: 'Stage' }), { target: { value: '3' } }),
      25,
    ],
  ])('%s', (_, act, rows) => {
    open('list');
    act?.();
    expect(rowKeys()).toHaveLength(rows);
  });

  it('cannot show done tickets while done is hidden', () => {
    open('list', { project: boardOf({ pref: { hide_done: true, done_days: null } }) });
    const box = screen.getByRole('checkbox', { name: 'Show done' }) as HTMLInputElement;
    expect(box.checked).toBe(false);
    expect(box.disabled).toBe(true);
  });

  it('selects every ticket shown with Ctrl+A, but not while typing in the filter', () => {
    open('list');
    const filter = screen.getByRole('searchbox', { name: 'Filter by key or title' });
    fireEvent.keyDown(filter, { key: 'a', ctrlKey: true });
    expect(suggest.selection).toEqual([]);
    fireEvent.keyDown(document.body, { key: 'a', ctrlKey: true });
    expect([...suggest.selection].sort()).toEqual([1, 10, 11, 12, 13, 50]);
  });

  it.each<[string, readonly number[], number]>([
    ['leaves Escape to the shell while nothing is selected', [], 1],
    ['keeps Escape to clear a selection', [1], 0],
  ])('%s', (_, selected, heard) => {
    suggest.setSelection(selected);
    open('list');
    const shell = vi.fn();
    window.addEventListener('keydown', shell);
    fireEvent.keyDown(document.querySelector('tbody tr')!, { key: 'Escape' });
    window.removeEventListener('keydown', shell);
    expect(shell).toHaveBeenCalledTimes(heard);
  });
});
