import { act, fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import { MyWorkPage } from './MyWorkPage';
import { ProgramPage } from './ProgramPage';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.answer('api_get', () => ({ results: [], next: null }));
});

describe('program page', () => {
  const zephyr = program(3, 'ZEX', 'Zephyr', [project(31, 'Push', { position: 1 }), project(32, 'Pull'), project(33, 'Old', { archived: true })]);

  it('says a program archived since is gone', () => {
    renderInWorkspace(<ProgramPage programId={9} />, { store: storeValue({ programs: [zephyr] }) });
    expect(screen.getByText("This program isn't there any more.")).toBeTruthy();
  });

  it('shows its live projects, busiest first, with their figures', () => {
    const open = [
      ticket(1, { task_project_id: 31, stage_category: 'in_progress' }),
      ticket(2, { task_project_id: 31 }),
      ticket(3, { task_project_id: 32 }),
    ];
    const page = (
      <WithSuggest value={suggestValue()}>
        <ProgramPage programId={3} />
      </WithSuggest>
    );
    renderInWorkspace(page, {
      store: storeValue({ programs: [zephyr], open, doneCounts: { 'program:3': 1, 'project:31': 1 } }),
    });
    expect(screen.getByText('2 projects · 3 open · 1 done (25%)')).toBeTruthy();
    const cards = [...document.querySelectorAll('.project-card')];
    expect(cards.map((c) => c.querySelector('h3')!.textContent)).toEqual(['Push', 'Pull']);
    expect(cards[0].textContent).toContain('2 open · 1 done');
    expect(cards[1].textContent).toContain('Nothing moving; 1 waiting.');
  });
});

describe('my work', () => {
  const me = { id: 7, display_name: 'Ada' };
  const mine = (id: number, category: string, title: string) => ticket(id, { assignee: 7, stage_category: category, title });

  it('groups my open tickets by category and filters them', () => {
    const open = [mine(1, 'todo', 'Write docs'), mine(2, 'in_progress', 'Fix push'), ticket(3, { title: 'Not mine' })];
    renderInWorkspace(<MyWorkPage />, { store: storeValue({ me, open }) });
    expect([...document.querySelectorAll('.group-head')].map((g) => g.textContent)).toEqual(['In progress 1', 'To do 1']);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Filter my work' }), { target: { value: 'zzz' } });
    expect(screen.getByText('None of your open tickets match.')).toBeTruthy();
  });

  it('offers the tickets up for grabs when nothing is mine', () => {
    const open = [ticket(3, { title: 'Free one' })];
    renderInWorkspace(<MyWorkPage />, { store: storeValue({ me, open, dashboard: { available: [{ id: 3 }, { id: 4 }] } }) });
    expect(screen.getByText('Unassigned work you could pick up is below.')).toBeTruthy();
    expect(screen.getByText('Up for grabs', { exact: false }).textContent).toBe('Up for grabs 1');
  });

  it('reads what I finished again whenever the store reports changes', async () => {
    const store = storeValue({ me });
    const { showStore } = renderInWorkspace(<MyWorkPage />, { store });
    await flush();
    expect(screen.getByText('Nothing of yours is done yet.')).toBeTruthy();
    await act(async () => showStore({ ...store, changed: { ids: [5], n: 1 } }));
    await flush();
    const reads = shell.calls.filter((c) => c.cmd === 'api_get' && new Map<string, string>(c.args.query).get('assignee') === 'me');
    expect(reads).toHaveLength(2);
  });
});
