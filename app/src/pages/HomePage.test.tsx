import { fireEvent, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { ChangeEvent, Store } from '../store';
import type { Ticket } from '../tickets';
import { flush } from '../test/async';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { HomePage } from './HomePage';

/** How often each ticket's row has been drawn: every row draws its key chip once. */
const drawn = vi.hoisted(() => new Map<number, number>());
vi.mock('../components', async (importOriginal) => {
  const real = await importOriginal<typeof import('../components')>();
  const KeyChip = (props: Parameters<typeof real.KeyChip>[0]) => {
    drawn.set(props.t.id, (drawn.get(props.t.id) ?? 0) + 1);
    return real.KeyChip(props);
  };
  return { ...real, KeyChip };
});

const card = (title: string) => screen.getByRole('heading', { name: title }).closest('.panel-card')!;
const events = (from: number, count: number): ChangeEvent[] =>
  Array.from({ length: count }, (_, i) => ({ id: from + i, task: 1, verb: 'renamed' }));

function openHome(fields: Partial<Store>) {
  renderInWorkspace(<HomePage />, { store: storeValue(fields) });
}

describe('home page', () => {
  it('lists a ticket that is blocked, overdue and urgent once under Needs attention', () => {
    const worst = ticket(1, { key: 'ZEX-1', stage_category: 'blocked', is_overdue: true, priority: 1 });
    openHome({ open: [worst, ticket(2)], programs: [program(3, 'ZEX', 'Zephyr')] });
    expect(card('Needs attention').querySelectorAll('.trow')).toHaveLength(1);
    expect(screen.getByText('2 open tickets across 1 programs · updated', { exact: false })).toBeTruthy();
  });

  it('shows the store load error in place of the page until a first load', () => {
    const refresh = vi.fn(async () => {});
    openHome({ loadedAt: null, loadError: 'The service is down.', refresh });
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(refresh).toHaveBeenCalled();
  });

  it('shows 14 more held changes, then reads older ones', async () => {
    const store = storeValue({ recent: events(1, 20), recentMore: true });
    renderInWorkspace(<HomePage />, { store });
    const rows = () => card('Recent changes').querySelectorAll('.change-row').length;
    expect(rows()).toBe(14);
    fireEvent.click(screen.getByRole('button', { name: 'Show older' }));
    expect(rows()).toBe(20);
    expect(store.loadOlderChanges).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Show older' }));
    expect(store.loadOlderChanges).toHaveBeenCalledTimes(1);
    await flush();
  });

  it('names a change by its ticket, its short text and its actor', () => {
    openHome({
      open: [ticket(1, { key: 'ZEX-1', title: 'Slow push' })],
      people: [{ id: 7, name: 'Ada' }],
      recent: [{ id: 1, task: 1, verb: 'stage_changed', to_value: 'Doing', actor: 7 }, { id: 2, task: 9, verb: 'created', to_value: 'New one' }],
    });
    const rows = [...card('Recent changes').querySelectorAll('.change-row')].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows[0].slice(0, 4)).toEqual(['ZEX-1', 'Slow push', 'moved to Doing', 'Ada']);
    expect(rows[1].slice(0, 4)).toEqual(['#9', 'New one', 'created', '']);
  });

  it('counts a program’s open tickets through their projects, whatever program name they carry', () => {
    const programs = [program(3, 'ZEX', 'Zephyr', [project(31, 'Push')]), program(4, 'LED', 'Ledger', [project(41, 'Books')])];
    openHome({
      programs,
      open: [ticket(1, { task_project_id: 31 }), ticket(2, { task_project_id: 31, program_name: 'Ledger' }), ticket(3, { task_project_id: 41 })],
      doneCounts: { 'program:3': 2 },
    });
    const lines = [...card('Programs').querySelectorAll('.prog-row .prog-nums')].map((n) => n.textContent);
    expect(lines).toEqual(['2 open · 50% done', '1 open']);
  });

  it.each<[string, (open: Ticket[]) => Partial<Store>, boolean]>([
    ['another ticket changes', ([first, second]) => ({ open: [first, { ...second, title: 'Renamed' }] }), false],
    ['another ticket is moved', () => ({ moved: new Set([2]) }), false],
    ['its own ticket changes', ([first, second]) => ({ open: [{ ...first, title: 'Renamed' }, second] }), true],
    ['its own ticket is moved', () => ({ moved: new Set([1]) }), true],
  ])('draws a row again only for its own ticket or flags: %s', (_, change, again) => {
    const open = [ticket(1, { priority: 1 }), ticket(2, { priority: 1 })];
    const store = storeValue({ open });
    const { showStore } = renderInWorkspace(<HomePage />, { store });
    drawn.clear();
    showStore({ ...store, ...change(open) });
    expect(drawn.get(1) ?? 0).toBe(again ? 1 : 0);
  });
});
