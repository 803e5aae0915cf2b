import { fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeProvider } from '../code';
import type { View } from '../nav';
import type { Store } from '../store';
import type { ApprovalsValue } from '../approvals';
import { approvalsValue, WithApprovals } from '../test/approvals';
import { authStatus } from '../test/auth';
import { CommandPalette } from '../palette';
import { installFakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import { type WorkFields, workValue } from '../test/work';
import { WorkCtx, type WorkSession } from '../work';
import type { SuggestValue } from '../suggest';
import { openGroupsKey, readOpenGroups } from './openGroups';
import { Sidebar } from './Sidebar';

const me = { id: 7, email: 'ada@mxv.test', quibb_permissions: ['vrel:read'] };
const manager = { ...me, quibb_permissions: ['vrel:read', 'vrel:manage'] };

// Program 3 "Zephyr" (ZEX) holds Push, Pull and an archived project; program 4 "Vale" (VAL)
// holds Atlas; program 7 "Heron" (HER) holds nothing.
const programs = [
  program(3, 'ZEX', 'Zephyr', [
    project(31, 'Push', { position: 2 }),
    project(32, 'Pull', { position: 1 }),
    project(33, 'Old', { archived: true }),
    project(34, 'Beta', { position: 2 }),
  ]),
  program(4, 'VAL', 'Vale', [project(41, 'Atlas')]),
  program(7, 'HER', 'Heron'),
];

const open = [
  ticket(1, { task_project_id: 31, assignee: 7 }),
  ticket(2, { task_project_id: 31 }),
  ticket(3, { task_project_id: 32, assignee: 7 }),
  ticket(4, { task_project_id: 41, assignee: 8 }),
  // Of a project the store does not know, and of none: counted for no program.
  ticket(5, { task_project_id: 99, assignee: 7 }),
  ticket(6, { task_project_id: null }),
];

beforeEach(() => {
  installFakeShell();
});

afterEach(() => localStorage.clear());

function renderSidebar(
  fields: Partial<Store> = {},
  view: View = { kind: 'home' },
  queue: Partial<SuggestValue> = {},
  approvals: Partial<ApprovalsValue> = {},
  work: WorkFields = {},
) {
  const props = { onSignOut: vi.fn(), onSwitchOrg: vi.fn(), onAddOrg: vi.fn() };
  const store = storeValue({ me, programs, open, ...fields });
  const suggest = suggestValue(queue);
  const rendered = renderInWorkspace(
    <WorkCtx.Provider value={workValue(work)}>
      <WithApprovals value={approvalsValue(approvals)}>
        <WithSuggest value={suggest}>
          <Sidebar {...props} />
        </WithSuggest>
      </WithApprovals>
    </WorkCtx.Provider>,
    { store, view },
  );
  return { ...rendered, props, store };
}

const nav = () => screen.getByRole('navigation', { name: 'Brindlewick' });
const item = (name: string | RegExp) => within(nav()).getByRole('button', { name }) as HTMLButtonElement;
const group = (key: string) => [...document.querySelectorAll('.nav-group')].find((g) => g.querySelector('.pkey')!.textContent === key)!;
const twisty = (key: string) => group(key).querySelector('.nav-twisty') as HTMLButtonElement;
const openKeys = () => ['ZEX', 'VAL', 'HER'].filter((key) => twisty(key).getAttribute('aria-expanded') === 'true');
const projectRows = (key: string) => [...group(key).querySelectorAll('.nav-sub')].map((row) => row.textContent);
const stored = () => localStorage.getItem(openGroupsKey);

describe('readOpenGroups', () => {
  it.each([
    ['no stored value', null, []],
    ['integers, with texts and fractions dropped', '[3,"x",4.5,7]', [3, 7]],
    ['each id once, in stored order', '[7,3,7]', [7, 3]],
    ['a value that is not JSON', '[3,', []],
    ['JSON that is not an array', '{"3":true}', []],
    ['a lone number', '3', []],
  ])('%s', (_name, value, expected) => {
    expect(readOpenGroups(value)).toEqual(expected);
  });
});

describe('Sidebar: open groups', () => {
  it('opens the stored groups that are integers, writes them back and keeps the opening order', () => {
    localStorage.setItem(openGroupsKey, '[3,"x",4.5,7]');
    renderSidebar();
    expect(openKeys()).toEqual(['ZEX', 'HER']);
    expect(stored()).toBe('[3,7]');

    fireEvent.click(twisty('VAL'));
    expect(stored()).toBe('[3,7,4]');
    fireEvent.click(twisty('ZEX'));
    expect(openKeys()).toEqual(['VAL', 'HER']);
    expect(stored()).toBe('[7,4]');
  });

  it('lists an open group’s projects by position, then name, without archived ones', () => {
    localStorage.setItem(openGroupsKey, '[3]');
    renderSidebar();
    expect(twisty('ZEX').title).toBe('Hide projects');
    expect(twisty('ZEX').querySelector('svg')!.getAttribute('class')).toBe('rot');
    expect(projectRows('ZEX')).toEqual(['Pull1', 'Beta', 'Push2']);
    expect(twisty('VAL').title).toBe('Show projects');
    expect(projectRows('VAL')).toEqual([]);
  });

  it('opens the group of the program the view moves to, and only the twisty closes it', () => {
    const { show, nav: record } = renderSidebar();
    expect(openKeys()).toEqual([]);
    show({ kind: 'project', projectId: 41, mode: 'list' });
    expect(openKeys()).toEqual(['VAL']);
    show({ kind: 'home' });
    expect(openKeys()).toEqual(['VAL']);
    show({ kind: 'program', programId: 7 });
    expect(openKeys()).toEqual(['VAL', 'HER']);
    expect(stored()).toBe('[4,7]');

    fireEvent.click(twisty('HER'));
    expect(openKeys()).toEqual(['VAL']);
    expect(record.go).not.toHaveBeenCalled();
  });

  it('opens the group of a project chosen in the palette, and keeps it open after leaving', async () => {
    const store = storeValue({ me, programs, open });
    const props = { onSignOut: () => {}, onSwitchOrg: () => {}, onAddOrg: () => {} };
    renderInWorkspace(
      <CodeProvider>
        <WorkCtx.Provider value={workValue({})}>
          <WithApprovals value={approvalsValue()}>
            <WithSuggest value={suggestValue()}>
              <Sidebar {...props} />
              <CommandPalette onClose={() => {}} />
            </WithSuggest>
          </WithApprovals>
        </WorkCtx.Provider>
      </CodeProvider>,
      { store },
    );
    fireEvent.input(await screen.findByRole('textbox', { name: 'Find, or > for actions' }), { target: { value: 'atlas' } });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
    expect(openKeys()).toEqual(['VAL']);
    fireEvent.click(item('Home'));
    expect(openKeys()).toEqual(['VAL']);
    expect(stored()).toBe('[4]');
  });

  it('opens the group once the store knows the project of the view', () => {
    const { showStore, store } = renderSidebar({ programs: [] }, { kind: 'project', projectId: 41, mode: 'board' });
    showStore(storeValue({ ...store, programs, projectById: storeValue({ programs }).projectById }));
    expect(openKeys()).toEqual(['VAL']);
  });
});

describe('Sidebar: counts', () => {
  it('counts open tickets per program (0 shown), per project (none shown for 0) and for the person', () => {
    localStorage.setItem(openGroupsKey, '[3,4]');
    renderSidebar();
    const programCount = (key: string) => group(key).querySelector('.nav-item > .nav-count')!;
    expect(['ZEX', 'VAL', 'HER'].map((key) => programCount(key).textContent)).toEqual(['3', '1', '0']);
    expect(programCount('HER').className).toBe('nav-count faint');
    const projectCounts = [...document.querySelectorAll('.nav-sub')].map((row) => row.querySelector('.nav-count')?.textContent ?? null);
    expect(projectCounts).toEqual(['1', null, '2', '1']);

    const mine = item(/^My work/).querySelector('.nav-count')!;
    expect(mine.textContent).toBe('3');
    expect(mine.className).toBe('nav-count');
    expect(mine.getAttribute('title')).toBeNull();
  });

  it.each([
    [0, null, null],
    [1, '1', '1 suggestion waiting for a decision'],
    [12, '12', '12 suggestions waiting for a decision'],
  ])('shows %i waiting suggestions on Suggestions', (count, shown, title) => {
    renderSidebar({}, { kind: 'home' }, { count });
    const badge = item(/^Suggestions/).querySelector('.nav-count.ai');
    expect(badge?.textContent ?? null).toBe(shown);
    expect(badge?.getAttribute('title') ?? null).toBe(title);
  });

  it.each([
    [0, null, null],
    [1, '1', '1 waiting for your OK'],
    [3, '3', '3 waiting for your OK'],
  ])('shows %i requests waiting for the person on Needs your OK', (count, shown, title) => {
    const pending = Array.from({ length: count }, (_, k) => ({ id: `request-${k}`, status: 'pending' }));
    renderSidebar({}, { kind: 'home' }, {}, { pending });
    const badge = item(/^Needs your OK/).querySelector('.nav-count');
    expect(badge?.textContent ?? null).toBe(shown);
    expect(badge?.getAttribute('title') ?? null).toBe(title);
  });

  // countRuns reads only a session's status and run ids.
  const live = (status: string, task_id: number) => ({ status, task_id }) as WorkSession;
  it.each<[string, WorkFields, string | null, string | null, string]>([
    ['nothing running', {}, null, null, ''],
    ['one run needing the person first', { needsYou: 1, sessions: [live('running', 1)] }, '1', '1 needs you in TKH', 'nav-count needs'],
    ['two runs needing the person', { needsYou: 2 }, '2', '2 need you in TKH', 'nav-count needs'],
    [
      'live runs here and on another desk, not stale',
      { sessions: [live('running', 1), live('done', 2)], remote: [{ id: 7, status: 'running' }, { id: 8, status: 'running', stale: true }] },
      '2 running',
      '2 running',
      'nav-count faint',
    ],
  ])('shows on Work: %s', (_case, work, shown, title, className) => {
    renderSidebar({}, { kind: 'home' }, {}, {}, work);
    const badge = item(/^Work/).querySelector('.nav-count');
    expect(badge?.textContent ?? null).toBe(shown);
    expect(badge?.getAttribute('title') ?? null).toBe(title);
    expect(badge?.className ?? '').toBe(className);
  });

  it.each([
    ['before the person is known', null],
    ['when nothing is assigned to the person', { id: 9 }],
  ])('shows no count on My work %s', (_name, person) => {
    renderSidebar({ me: person });
    expect(item(/^My work/).querySelector('.nav-count')).toBeNull();
  });
});

describe('Sidebar: items', () => {
  it.each<[View, string]>([
    [{ kind: 'home' }, 'Home'],
    [{ kind: 'mine' }, 'My work'],
    [{ kind: 'work' }, 'Work'],
    [{ kind: 'approvals', id: '0b7e8a52-5f0e-4c1d-9a37-2f1c6d4e8b90' }, 'Needs your OK'],
    [{ kind: 'suggestions', task: 518 }, 'Suggestions'],
    [{ kind: 'settings' }, 'Settings'],
  ])('marks the item of %j', (view, label) => {
    renderSidebar({ open: [] }, view);
    const on = [...nav().querySelectorAll('.nav-item.on')].map((row) => row.textContent);
    expect(on).toEqual([label]);
  });

  it.each<[string | RegExp, string | null, View]>([
    ['Home', null, { kind: 'home' }],
    [/^My work/, null, { kind: 'mine' }],
    ['Work', 'Work in TKH (Ctrl+3)', { kind: 'work' }],
    ['Needs your OK', 'Requests waiting for your OK in Yeslane', { kind: 'approvals' }],
    ['Suggestions', 'Suggestions to accept or drop (Ctrl+4)', { kind: 'suggestions' }],
    ['Settings', null, { kind: 'settings' }],
  ])('%s (title %s) goes to its view', (name, title, view) => {
    const { nav: record } = renderSidebar({}, { kind: 'program', programId: 3 });
    const button = item(name);
    expect(button.getAttribute('title')).toBe(title);
    fireEvent.click(button);
    expect(record.go.mock.calls).toEqual([[view]]);
  });

  it.each<[string, View, View]>([
    ['keeps the list mode from another project', { kind: 'project', projectId: 31, mode: 'list', focus: 1 }, { kind: 'project', projectId: 32, mode: 'list' }],
    ['keeps the code mode', { kind: 'project', projectId: 41, mode: 'code' }, { kind: 'project', projectId: 32, mode: 'code' }],
    ['opens the board from any other view', { kind: 'program', programId: 3 }, { kind: 'project', projectId: 32, mode: 'board' }],
  ])('a project %s', (_name, from, to) => {
    localStorage.setItem(openGroupsKey, '[3]');
    const { nav: record } = renderSidebar({}, from);
    fireEvent.click(item('Pull 1'));
    expect(record.go.mock.calls).toEqual([[to]]);
    expect(item('Pull 1').className).toBe('nav-item nav-sub on');
  });

  it('marks a program’s head while its view is shown, and its label goes there', () => {
    const { nav: record } = renderSidebar({}, { kind: 'program', programId: 4 });
    expect(group('VAL').firstElementChild!.className).toBe('nav-item on');
    expect(group('ZEX').firstElementChild!.className).toBe('nav-item');
    fireEvent.click(group('ZEX').querySelector('.nav-label')!);
    expect(record.go.mock.calls).toEqual([[{ kind: 'program', programId: 3 }]]);
  });

  it('Find opens the palette and New ticket opens the dialog with the view’s defaults', () => {
    const { nav: record } = renderSidebar();
    fireEvent.click(item(/^Find/));
    expect(record.find).toHaveBeenCalledTimes(1);
    expect(item(/^Find/).className).toBe('find-btn');
    expect([...item(/^Find/).querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'K']);
    const add = item('New ticket');
    expect(add.title).toBe('New ticket (Ctrl+N)');
    fireEvent.click(add);
    expect(record.newTicket.mock.calls).toEqual([[]]);
  });
});

describe('Sidebar: boards and programs', () => {
  it.each([
    ['a person without the manage permission', me, ['New board']],
    ['a manager', manager, ['New board', 'New program']],
  ])('shows the heading buttons for %s', (_name, person, labels) => {
    renderSidebar({ me: person });
    const buttons = [...document.querySelectorAll('.nav-heading-add')];
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(labels);
    expect(buttons.map((b) => b.getAttribute('title'))).toEqual(labels);
  });

  it.each([
    ['the Boards heading', () => item('New board'), 'New board'],
    ['"+ New board"', () => item('+ New board'), 'New board'],
    ['the Programs heading', () => item('New program'), 'New program'],
  ])('opens the dialog of %s, and closes it on Cancel', (_name, button, title) => {
    renderSidebar({ me: manager, boards: [] });
    fireEvent.click(button());
    expect(screen.getByRole('dialog', { name: title })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('follows the Boards heading with "+ New board" alone when there are no boards', () => {
    renderSidebar({ boards: [] });
    const heading = [...document.querySelectorAll('.nav-heading')][0];
    expect(heading.textContent).toBe('Boards');
    const next = heading.nextElementSibling!;
    expect([next.textContent, next.className]).toEqual(['+ New board', 'nav-empty nav-link']);
    expect(next.nextElementSibling!.textContent).toBe('Programs');
  });

  it('lists the saved boards in the store’s order, marking the one on view', () => {
    const boards = [
      { id: 5, name: 'Release train' },
      { id: 2, name: 'Bugs' },
    ];
    const { nav: record } = renderSidebar({ boards }, { kind: 'board', boardId: 2 });
    expect(screen.queryByText('+ New board')).toBeNull();
    const rows = boards.map((b) => item(b.name));
    expect(rows.map((r) => [r.title, r.className])).toEqual([
      ['Release train', 'nav-item'],
      ['Bugs', 'nav-item on'],
    ]);
    fireEvent.click(rows[0]);
    expect(record.go.mock.calls).toEqual([[{ kind: 'board', boardId: 5 }]]);
  });

  const failure = 'Brindlewick had a problem (500). Try again in a moment.';

  it.each<[string, Partial<Store>, string]>([
    ['before the first load', { loadedAt: null }, 'Loading…'],
    ['while a failed first load is tried again', { loadedAt: null, loadError: failure, loading: true }, 'Loading…'],
    ['once loaded', { loadedAt: 1_700_000_000_000 }, 'No programs yet.'],
  ])('says so when there are no programs %s', (_name, fields, text) => {
    renderSidebar({ programs: [], ...fields });
    expect(document.querySelector('.nav-scroll > div.nav-empty')!.textContent).toBe(text);
  });

  it('shows why the first load failed, with a way to try again', () => {
    const { store } = renderSidebar({ programs: [], loadedAt: null, loadError: failure });
    const note = within(nav()).getByRole('alert');
    expect(note.textContent).toBe(`${failure}Try again`);
    fireEvent.click(within(note).getByRole('button', { name: 'Try again' }));
    expect(store.refresh).toHaveBeenCalledTimes(1);
  });
});

describe('Sidebar: foot', () => {
  it.each([
    ['feed', false, 'live-dot feed', 'Live', 'Live: following Brindlewick’s change feed. Click to reload everything.'],
    ['feed', true, 'live-dot feed', 'Refreshing…', 'Live: following Brindlewick’s change feed. Click to reload everything.'],
    ['polling', false, 'live-dot polling', 'Refreshing on a timer', 'This server has no change feed; refreshing on a timer. Click to reload.'],
    ['polling', true, 'live-dot polling', 'Refreshing…', 'This server has no change feed; refreshing on a timer. Click to reload.'],
    ['connecting', false, 'live-dot connecting', 'Connecting…', 'Connecting…'],
    ['connecting', true, 'live-dot connecting', 'Refreshing…', 'Connecting…'],
  ] as const)('the live line for %s while loading is %s', (live, loading, dot, text, title) => {
    renderSidebar({ live, loading, loadedAt: null });
    const line = document.querySelector('button.live') as HTMLButtonElement;
    expect(line.querySelector('.live-dot')!.className).toBe(dot);
    expect(line.textContent).toBe(text);
    expect(line.title).toBe(title);
  });

  it('shows how long ago the data was loaded, and reloads everything on a click', () => {
    const { store } = renderSidebar({ loadedAt: Date.now() - 5 * 60_000 });
    const line = document.querySelector('button.live') as HTMLButtonElement;
    expect(line.querySelector('.faint')!.textContent).toBe('5 min ago');
    fireEvent.click(line);
    expect(store.refresh).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['its name', authStatus({ org: 'mxv', org_name: 'Marsh Vale' }), 'Sign out of Marsh Vale'],
    ['its slug without a name', authStatus({ org: 'mxv', org_name: '' }), 'Sign out of mxv'],
  ])('Sign out names the organisation by %s and is never marked', (_name, auth, title) => {
    const { props } = renderSidebar({ auth }, { kind: 'settings' });
    const signOut = item('Sign out');
    expect([signOut.title, signOut.className]).toEqual([title, 'nav-item']);
    fireEvent.click(signOut);
    expect(props.onSignOut).toHaveBeenCalledTimes(1);
  });
});
