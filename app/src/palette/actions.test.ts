import { describe, expect, it, vi } from 'vitest';
import type { View } from '../nav';
import { program, project, storeValue, ticket } from '../test/storeAndNav';
import type { Ticket } from '../tickets';
import { newSession, type StartResult, type WorkSession } from '../work';
import { workValue } from '../test/work';
import { filterActions, paletteActions, type PaletteAction } from './actions';

const { projectById } = storeValue({
  programs: [program(3, 'ZEX', 'Zephyr', [project(31, 'Push'), project(32, 'Pull')])],
});

const base = { projectById, go: () => {}, manager: false, requestLink: () => {} };

describe('paletteActions', () => {
  const always = [
    ['go-work', 'Go to Work', 'play', 'Ctrl+3'],
    ['go-suggestions', 'Go to Suggestions', 'sparkle', 'Ctrl+4'],
  ];
  it.each<[string, View, Ticket | null, string[][]]>([
    ['on Home', { kind: 'home' }, null, always],
    ['on a known project', { kind: 'project', projectId: 31, mode: 'list' }, null, [...always, ['go-code', 'Go to Code', 'code', 'C']]],
    [
      'on a known project, whatever the focus ticket’s project',
      { kind: 'project', projectId: 31, mode: 'board' },
      ticket(9, { task_project_id: 32 }),
      [...always, ['go-code', 'Go to Code', 'code', 'C']],
    ],
    [
      'with a focus ticket of a known project',
      { kind: 'mine' },
      ticket(9, { task_project_id: 32 }),
      [...always, ['go-code', 'Go to Code in Pull', 'code', '']],
    ],
    [
      'on a project the store does not know, with a known focus ticket',
      { kind: 'project', projectId: 99, mode: 'board' },
      ticket(9, { task_project_id: 31 }),
      [...always, ['go-code', 'Go to Code in Push', 'code', '']],
    ],
    ['with a focus ticket of an unknown project', { kind: 'home' }, ticket(9, { task_project_id: 99 }), always],
  ])('%s', (_name, view, focusTicket, expected) => {
    const actions = paletteActions({ ...base, view, focusTicket, focusId: focusTicket?.id ?? null });
    expect(actions.map((a) => [a.id, a.label, a.icon, a.keys ?? ''])).toEqual(expected);
  });

  it.each<[string, View, Ticket | null, string[]]>([
    ['a manager on a known project', { kind: 'project', projectId: 31, mode: 'code' }, null, ['go-code', 'link-repo']],
    ['a manager on Home with a focus ticket', { kind: 'home' }, ticket(9, { task_project_id: 31 }), ['go-code']],
    ['a manager on an unknown project', { kind: 'project', projectId: 99, mode: 'board' }, null, []],
  ])('%s', (_name, view, focusTicket, expected) => {
    const ids = paletteActions({ ...base, manager: true, view, focusTicket, focusId: focusTicket?.id ?? null }).map((a) => a.id);
    expect(ids.filter((id) => id.endsWith('code') || id === 'link-repo')).toEqual(expected);
  });

  it('link-repo asks to link a repository to the project on screen', () => {
    const requestLink = vi.fn();
    const view: View = { kind: 'project', projectId: 31, mode: 'board' };
    const action = paletteActions({ ...base, manager: true, requestLink, view, focusTicket: null, focusId: null }).find((a) => a.id === 'link-repo')!;
    expect(action.label).toBe('Link a repository to Push');
    expect(action.icon).toBe('link');
    action.run();
    expect(requestLink.mock.calls).toEqual([[{ id: 31, name: 'Push' }]]);
  });

  it.each<[string, View]>([
    ['go-work', { kind: 'work' }],
    ['go-suggestions', { kind: 'suggestions' }],
    ['go-code', { kind: 'project', projectId: 32, mode: 'code' }],
  ])('%s goes to %j', (id, target) => {
    const go = vi.fn();
    const actions = paletteActions({ ...base, view: { kind: 'home' }, focusTicket: ticket(9, { task_project_id: 32 }), focusId: 9, go });
    actions.find((a) => a.id === id)!.run();
    expect(go.mock.calls).toEqual([[target]]);
  });
});

describe('paletteActions: the suggestion queue', () => {
  const pending = [{ id: 1, task: 9, kind: 'comment', payload: {} }, { id: 2, task: 9, kind: 'comment', payload: {} }];
  function queue(selection: number[] = []) {
    return {
      selection,
      states: { 2: { kind: 'accepting' as const } },
      forTicket: vi.fn(() => pending),
      requestGroom: vi.fn(),
      requestDuplicates: vi.fn(),
      acceptAll: vi.fn(async () => {}),
    };
  }
  const programs = [program(3, 'ZEX', 'Zephyr', [project(31, 'Push')])];
  const rows = (view: View, focusId: number | null, selection: number[] = []) =>
    paletteActions({
      view,
      focusTicket: focusId === null ? null : ticket(focusId, { key: 'ZEX-9' }),
      focusId,
      projectById,
      go: () => {},
      manager: false,
      requestLink: () => {},
      suggestions: { queue: queue(selection), programs },
    })
      .filter((a) => !a.id.startsWith('go-'))
      .map((a) => [a.id, a.label, a.keys ?? '']);

  it.each<[string, View, number | null, number[], string[][]]>([
    ['on Home without a focus ticket', { kind: 'home' }, null, [], []],
    [
      'with a focus ticket: groom it and accept its one pending suggestion',
      { kind: 'home' },
      9,
      [],
      [
        ['groom', 'Groom ZEX-9 with AI', 'Ctrl+Shift+G'],
        ['accept-all', 'Accept all suggestions on ZEX-9 (1)', ''],
      ],
    ],
    [
      'in a project list with a selection',
      { kind: 'project', projectId: 31, mode: 'list' },
      null,
      [4],
      [
        ['groom-selection', 'Groom 1 selected ticket with AI', 'Ctrl+Shift+G'],
        ['duplicates', 'Find duplicates in Push', 'Ctrl+Shift+D'],
      ],
    ],
    [
      'the selection of a board does not count; the groom of the focus ticket loses its keys beside a selection',
      { kind: 'project', projectId: 31, mode: 'board' },
      null,
      [4, 5],
      [['duplicates', 'Find duplicates in Push', 'Ctrl+Shift+D']],
    ],
    ['in a known program', { kind: 'program', programId: 3 }, null, [], [['duplicates', 'Find duplicates in Zephyr', 'Ctrl+Shift+D']]],
  ])('%s', (_name, view, focusId, selection, expected) => {
    expect(rows(view, focusId, selection)).toEqual(expected);
  });

  it('grooms the selection, finds duplicates and accepts the pending ones with the key', () => {
    const q = queue([4, 5]);
    const actions = paletteActions({
      view: { kind: 'project', projectId: 31, mode: 'list' },
      focusTicket: ticket(9, { key: 'ZEX-9' }),
      focusId: 9,
      projectById,
      go: () => {},
      manager: false,
      requestLink: () => {},
      suggestions: { queue: q, programs },
    });
    for (const action of actions) action.run();
    expect(actions.find((a) => a.id === 'groom')!.keys).toBeUndefined();
    expect(q.requestGroom.mock.calls).toEqual([
      [[4, 5], '2 selected tickets'],
      [[9], 'ZEX-9'],
    ]);
    expect(q.requestDuplicates.mock.calls).toEqual([['project', 31, 'Push']]);
    expect(q.acceptAll.mock.calls).toEqual([[[pending[0]], 'ZEX-9']]);
  });
});

describe('paletteActions: work', () => {
  const { projectById: workable } = storeValue({
    programs: [program(3, 'ZEX', 'Zephyr', [project(31, 'Push'), project(32, 'Pull', { agent_workable: false })])],
  });
  const session = (task: number, status: string, conversation = ''): WorkSession => ({
    ...newSession({ task_id: task, key: `ZEX-${task}`, title: 'Fix', project_id: 31, window_path: '/w', agent: 'claude' }),
    status,
    conversation,
  });
  const run = (view: View, focusId: number | null, focusTicket: Ticket | null, sessions: WorkSession[], manager = false) => {
    const provider = workValue({
      sessions,
      sessionFor: (task: number) => sessions.find((s) => s.task_id === task),
      startWork: vi.fn(async (): Promise<StartResult> => ({ ok: true })),
      retry: vi.fn(async (): Promise<StartResult | null> => ({ ok: true })),
      openTranscript: vi.fn(),
      focusTkh: vi.fn(async () => {}),
      turnOn: vi.fn(async () => {}),
    });
    const setBanner = vi.fn();
    const actions = paletteActions({ ...base, projectById: workable, manager, view, focusId, focusTicket, work: { provider, sessions, setBanner } });
    return { actions, provider, setBanner };
  };
  const workIds = ['work', 'transcript', 'tkh', 'turn-on'];
  const rows = (...args: Parameters<typeof run>) =>
    run(...args)
      .actions.filter((a) => workIds.includes(a.id))
      .map((a) => [a.id, a.label, a.icon, a.keys ?? '']);
  const home: View = { kind: 'home' };
  const known = (id: number, projectId: number) => ticket(id, { key: `ZEX-${id}`, task_project_id: projectId });

  it.each<[string, View, number | null, Ticket | null, WorkSession[], boolean, string[][]]>([
    ['nothing without a focus ticket or a live run', home, null, null, [session(4, 'done', 'c-4')], false, []],
    ['a known ticket of an open project can be worked', home, 9, known(9, 31), [], false, [['work', 'Work ZEX-9', 'play', 'Ctrl+Shift+W']]],
    ['a known ticket of a project closed to agent work cannot', home, 9, known(9, 32), [], false, []],
    ['an unknown ticket can be worked, by its number', home, 9, null, [], false, [['work', 'Work #9', 'play', 'Ctrl+Shift+W']]],
    ['a ticket whose project the store does not know can be worked', home, 9, known(9, 77), [], false, [['work', 'Work ZEX-9', 'play', 'Ctrl+Shift+W']]],
    [
      'a finished run with a conversation: work again and read it',
      home,
      9,
      known(9, 31),
      [session(9, 'done', 'c-9')],
      false,
      [
        ['work', 'Work ZEX-9', 'play', 'Ctrl+Shift+W'],
        ['transcript', 'Open transcript of ZEX-9', 'transcript', 'Ctrl+Shift+T'],
      ],
    ],
    [
      'the focus ticket’s live run comes forward, not the first live one',
      home,
      9,
      known(9, 31),
      [session(4, 'running', 'c-4'), session(9, 'waiting', 'c-9')],
      false,
      [
        ['transcript', 'Open transcript of ZEX-9', 'transcript', 'Ctrl+Shift+T'],
        ['tkh', 'Bring TKH forward (ZEX-9)', 'open', 'O'],
      ],
    ],
    ['else the first live run of all', home, null, null, [session(3, 'done'), session(4, 'running'), session(5, 'running')], false, [['tkh', 'Bring TKH forward (ZEX-4)', 'open', 'O']]],
    ['a manager on a project closed to agent work can open it', { kind: 'project', projectId: 32, mode: 'board' }, null, null, [], true, [['turn-on', 'Open Pull to agent work', 'bolt', '']]],
    ['not one that is open already', { kind: 'project', projectId: 31, mode: 'board' }, null, null, [], true, []],
    ['not someone who does not manage', { kind: 'project', projectId: 32, mode: 'board' }, null, null, [], false, []],
  ])('%s', (_name, view, focusId, focusTicket, sessions, manager, expected) => {
    expect(rows(view, focusId, focusTicket, sessions, manager)).toEqual(expected);
  });

  it('works a known ticket with startWork and an unknown one with retry by its id', () => {
    const ticket9 = known(9, 31);
    const byTicket = run(home, 9, ticket9, []);
    byTicket.actions.find((a) => a.id === 'work')!.run();
    expect(byTicket.provider.startWork).toHaveBeenCalledWith(ticket9);
    const byId = run(home, 9, null, []);
    byId.actions.find((a) => a.id === 'work')!.run();
    expect(byId.provider.retry).toHaveBeenCalledWith(9);
    expect(byId.provider.startWork).not.toHaveBeenCalled();
  });

  it('opens the transcript by ticket and brings the live run’s companion forward', () => {
    const live = session(9, 'running', 'c-9');
    const { actions, provider } = run(home, 9, known(9, 31), [live]);
    for (const action of actions.filter((a) => a.id === 'transcript' || a.id === 'tkh')) action.run();
    expect(provider.openTranscript).toHaveBeenCalledWith(9);
    expect(provider.focusTkh).toHaveBeenCalledWith(live);
  });

  it.each([
    ['a known ticket', known(9, 31), 'startWork'],
    ['a ticket by its number', null, 'retry'],
  ] as const)('a failed start of %s shows its error in the banner', async (_, focusTicket, call) => {
    const { actions, provider, setBanner } = run(home, 9, focusTicket, []);
    provider[call].mockRejectedValueOnce({ kind: 'failed', message: 'work_save: the disk is full' });
    actions.find((a) => a.id === 'work')!.run();
    await vi.waitFor(() => expect(setBanner).toHaveBeenCalledWith('work_save: the disk is full'));
  });

  it.each([
    ['a known ticket', known(9, 31), 'startWork'],
    ['a ticket by its number', null, 'retry'],
  ] as const)('a start of %s that answers no says why in the banner', async (_, focusTicket, call) => {
    const { actions, provider, setBanner } = run(home, 9, focusTicket, []);
    provider[call].mockResolvedValueOnce({ ok: false, why: 'TKH did not open /w/app.' });
    actions.find((a) => a.id === 'work')!.run();
    await vi.waitFor(() => expect(setBanner).toHaveBeenCalledWith('Work did not start: TKH did not open /w/app.'));
  });

  it('a failed turn-on shows its error in the banner', async () => {
    const { actions, provider, setBanner } = run({ kind: 'project', projectId: 32, mode: 'board' }, null, null, [], true);
    provider.turnOn.mockRejectedValueOnce(new Error('Only managers can do that.'));
    actions.find((a) => a.id === 'turn-on')!.run();
    await vi.waitFor(() => expect(setBanner).toHaveBeenCalledWith('Only managers can do that.'));
    expect(provider.turnOn).toHaveBeenCalledWith(32);
  });
});

describe('filterActions', () => {
  const action = (label: string): PaletteAction => ({ id: label, label, icon: 'dot', run: () => {} });
  const actions = [
    'Regroom',
    'Work ZEX-518',
    'Groom 2 selected tickets with AI',
    'Groom ZEX-518 with AI',
    'Find duplicates in Push',
    'Go to Suggestions',
  ].map(action);

  it.each([
    ['an empty text keeps every action in list order', '', actions.map((a) => a.label)],
    // "groom" begins a word of both Groom labels (80 each, list order kept), and is inside "Regroom" (35).
    ['a word ranks by score, equal scores in list order', 'groom', ['Groom 2 selected tickets with AI', 'Groom ZEX-518 with AI', 'Regroom']],
    ['several words must all be there', 'groom zex', ['Groom ZEX-518 with AI']],
    ['a word that begins a later word of the label', 'suggestions', ['Go to Suggestions']],
    ['nothing that fits drops everything', 'deploy', []],
  ])('%s', (_name, text, expected) => {
    expect(filterActions(actions, text).map((a) => a.label)).toEqual(expected);
  });
});
