import { act, render } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StoreCtx, type Store } from '../store';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, storeValue, ticket } from '../test/storeAndNav';
import { countRuns, DeskFolderAnnounce, useSessionFor, useSessions, useTranscript, useWork, WorkProvider, type Turn, type WorkEngine, type WorkValue } from '.';
import { useEngine } from './engineContext';

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

type HarnessProps = { settings?: Record<string, unknown>; org?: string; store?: Store };

function mount({ store = storeValue(), ...props }: HarnessProps = {}) {
  let work!: WorkValue;
  let engine!: WorkEngine;
  function Probe() {
    work = useWork();
    engine = useEngine();
    return null;
  }
  const ui = (value: Store) => (
    <StoreCtx.Provider value={value}>
      <WorkProvider {...props}>
        <DeskFolderAnnounce />
        <Probe />
      </WorkProvider>
    </StoreCtx.Provider>
  );
  const rendered = render(ui(store));
  return { work: () => work, engine: () => engine, showStore: (next: Store) => rendered.rerender(ui(next)), unmount: rendered.unmount };
}

/** The provider alone, counting how often it draws its views. */
function mountCounted(beside: ComponentChildren = null) {
  let draws = 0;
  let work!: WorkValue;
  function Counted() {
    work = useWork();
    draws++;
    return null;
  }
  render(
    <StoreCtx.Provider value={storeValue()}>
      <WorkProvider>
        <Counted />
        {beside}
      </WorkProvider>
    </StoreCtx.Provider>,
  );
  return { work: () => work, draws: () => draws };
}

function harness(props: HarnessProps = {}) {
  return mount(props).work;
}

describe('WorkProvider toasts', () => {
  it('keeps the last three, oldest first, with ids counted from 1', () => {
    const work = harness();
    const ids: number[] = [];
    act(() => {
      for (const title of ['a', 'b', 'c', 'd']) ids.push(work().toast({ kind: 'info', title }));
    });
    expect(ids).toEqual([1, 2, 3, 4]);
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c', 'd']);
  });

  it('dismisses by id, or the newest without one', () => {
    const work = harness();
    act(() => {
      for (const title of ['a', 'b', 'c']) work().toast({ kind: 'info', title });
    });
    act(() => work().dismissToast(1));
    expect(work().toasts.map((t) => t.title)).toEqual(['b', 'c']);
    act(() => work().dismissToast());
    expect(work().toasts.map((t) => t.title)).toEqual(['b']);
  });
});

describe('WorkProvider: TKH and folders', () => {
  it('holds TKH’s status from the start and from every status event', async () => {
    shell.answer('tkh_status', () => ({ status: 'not-found', tkh_path: null }));
    const work = harness();
    expect(work().tkh).toBeNull();
    await flush();
    expect(work().tkh?.status).toBe('not-found');
    act(() => shell.emit('tkh:status', { status: 'connected', tkh_path: null }));
    expect(work().tkh?.status).toBe('connected');
  });

  it('finds a ticket’s remembered folders under the organisation and its project, case kept', () => {
    const settings = { codebases: { 'acme/3': ['/w/App', '/w/app'], 'other/3': ['/x'] } };
    const work = harness({ settings, org: 'acme' });
    expect(work().foldersFor(ticket(1, { task_project_id: 3 }))).toEqual(['/w/App', '/w/app']);
    expect(work().folderFor(ticket(1, { context: { project: { id: 3, name: 'P' } } }))).toBe('/w/App');
    expect(work().foldersFor(ticket(1, { task_project_id: 4 }))).toEqual([]);
    expect(harness({ settings })().foldersFor(ticket(1, { task_project_id: 3 }))).toEqual([]);
  });

  it('lists TKH’s projects, or none when the reply has no list', async () => {
    shell.answer('tkh_request', ({ method }) => (method === 'projects.list' ? { projects: [{ name: 'a', path: '/a' }] } : null));
    const work = harness();
    await expect(work().listTkhProjects()).resolves.toEqual([{ name: 'a', path: '/a' }]);
    shell.answer('tkh_request', () => ({}));
    await expect(work().listTkhProjects()).resolves.toEqual([]);
  });

  it('opens the setup when TKH is not installed, trying a connection and no launch', async () => {
    shell.answer('tkh_status', () => ({ status: 'not-found', tkh_path: '' }));
    shell.answer('tkh_connect', () => ({ status: 'not-found', tkh_path: '' }));
    const store = storeValue({ programs: [program(1, 'P', 'P', [project(3, 'Web')])] });
    const work = harness({ store, org: 'mxv' });
    await flush();
    const t = ticket(5, { task_project_id: 3 });
    let answer: unknown;
    await act(async () => {
      answer = await work().startWork(t, { folder: '/w' });
    });
    expect(answer).toEqual({ ok: false, why: 'TKH is not installed or not running on this computer.', shown: true });
    expect(work().setup).toBe(t);
    expect(shell.calls.some((c) => c.cmd === 'tkh_launch')).toBe(false);
    expect(shell.calls.some((c) => c.cmd === 'work_save')).toBe(false);
  });
});

describe('WorkProvider timers', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) =>
    act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  const count = (cmd: string, test: (args: Record<string, unknown>) => boolean = () => true) =>
    shell.calls.filter((c) => c.cmd === cmd && test(c.args)).length;
  const openReads = () => count('api_get', (a) => a.path === '/api/work/');

  it('reads the open runs at once, every 30 s, and 1.5 s after the last of quick changes', async () => {
    shell.answer('api_get', () => []);
    const store = storeValue();
    const { showStore } = mount({ store });
    await advance(0);
    expect(openReads()).toBe(1);
    await advance(30_000);
    expect(openReads()).toBe(2);
    showStore({ ...store, changed: { ids: [1], n: 1 } });
    await advance(1_000);
    showStore({ ...store, changed: { ids: [2], n: 2 } });
    await advance(1_000);
    expect(openReads()).toBe(2);
    await advance(500);
    expect(openReads()).toBe(3);
  });

  it('draws the views again when the open runs change or cannot be read, not for a read of the same runs', async () => {
    const run = { id: 1, status: 'running', started_by: 9, conversation: 'c1' };
    let answer: () => unknown = () => [run];
    shell.answer('api_get', () => answer());
    const { work, draws } = mountCounted();
    await advance(0);
    const readAt = Date.now();
    await advance(60_000);
    expect(openReads()).toBe(3);
    const drawn = draws();
    answer = () => [{ ...run, status: 'waiting' }];
    await advance(30_000);
    expect(draws()).toBe(drawn + 1);
    expect(work().remote).toEqual([{ ...run, status: 'waiting' }]);
    const changedAt = Date.now();
    expect(changedAt).toBeGreaterThan(readAt);
    await advance(30_000);
    answer = () => {
      throw { kind: 'http', status: 500, message: 'Server error.' };
    };
    await advance(30_000);
    expect(draws()).toBe(drawn + 2);
    // The last read that answered, which was of the same runs as the one before it.
    expect(work().remoteError).not.toBe('');
    expect(work().remoteAt).toBe(changedAt + 30_000);
  });

  it('runs again every 30 s what a refused save left owed, with no save to bring it on', async () => {
    const { engine } = mount();
    await advance(0);
    const redo = vi.fn(async () => {});
    engine().owe(7, 'finish c1', redo);
    await advance(29_000);
    expect(redo).not.toHaveBeenCalled();
    await advance(1_000);
    expect(redo).toHaveBeenCalledTimes(1);
  });

  it('reads the stored sessions again after 30 s when the store could not list them at the start', async () => {
    let readable = false;
    shell.answer('work_list', () => {
      if (!readable) throw { kind: 'app', message: 'cannot read /data/work.json: Input/output error' };
      return [{ task_id: 7, status: 'running', conversation: 'c1' }];
    });
    const { engine } = mount();
    await advance(0);
    expect(engine().sessionFor(7)).toBeUndefined();
    readable = true;
    await advance(30_000);
    expect(engine().sessionFor(7)?.status).toBe('running');
  });

  it('tries every 30 s the stage move a finish could not make, until the ticket reads', async () => {
    const done = { task_id: 7, key: 'ACME-7', status: 'done', conversation: 'c1', server_id: 40, server_conversation: 'c1', finished_turn: 1, move_owed: 'done', pending_writes: [] };
    const stages = [{ id: 13, name: 'Done', category: 'done', workflow: 1, position: 3 }];
    let readable = false;
    shell.answer('work_list', () => [done]);
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('api_get', ({ path }) => {
      if (path === '/api/tickets/7/' && !readable) throw { kind: 'network', status: 0, message: 'Brindlewick is unreachable' };
      if (path === '/api/tickets/7/') return { id: 7, stage_workflow_id: 1, stage: 11 };
      return path === '/api/stages/' ? stages : [];
    });
    const moved = () => shell.calls.filter((c) => c.cmd === 'work_save').map((c) => [c.args.session.moved_to, c.args.writes.map((q: { body: unknown }) => q.body)]);
    mount();
    await advance(30_000);
    expect(moved()).toEqual([]);
    readable = true;
    await advance(29_000);
    expect(moved()).toEqual([]);
    await advance(1_000);
    expect(moved()).toEqual([['Done', [{ stage: 13 }]]]);
    await advance(30_000);
    expect(moved()).toHaveLength(1);
  });

  it('tries to reach TKH at once and every minute while it is not found, never while not allowed', async () => {
    shell.answer('tkh_status', () => ({ status: 'not-found', tkh_path: null }));
    shell.answer('tkh_connect', () => ({ status: 'not-found', tkh_path: null }));
    harness();
    await advance(0);
    expect(count('tkh_connect')).toBe(1);
    await advance(60_000);
    expect(count('tkh_connect')).toBe(2);
    act(() => shell.emit('tkh:status', { status: 'not-allowed', tkh_path: null }));
    await advance(120_000);
    expect(count('tkh_connect')).toBe(2);
  });

  it('tries TKH again a minute after its last try, whatever status events its attempts bring', async () => {
    const status = (word: string, error: string | null = null) => ({ status: word, tkh_path: null, error });
    const refused = status('not-found', "TKH's pipe is not open (Connection refused)");
    // As the native side does: each attempt reports connecting, and its failure a moment later.
    const attempt = () =>
      new Promise((failed) => {
        shell.emit('tkh:status', status('connecting'));
        setTimeout(() => failed(shell.emit('tkh:status', refused)), 10);
      });
    shell.answer('tkh_status', () => refused);
    shell.answer('tkh_connect', () => attempt().then(() => Promise.reject({ kind: 'disconnected', message: refused.error })));
    harness();
    await advance(0);
    expect(count('tkh_connect')).toBe(1);
    for (let second = 5; second < 60; second += 5) {
      act(() => void attempt()); // the native loop's own attempts
      await advance(5_000);
    }
    expect(count('tkh_connect')).toBe(1);
    await advance(5_000);
    expect(count('tkh_connect')).toBe(2);
    // TKH connects and goes again later: the first try comes at once.
    act(() => shell.emit('tkh:status', status('connected')));
    await advance(90_000);
    act(() => shell.emit('tkh:status', status('disconnected', 'TKH closed the connection')));
    await advance(0);
    expect(count('tkh_connect')).toBe(3);
  });

  it('announces the folders at once, every 5 minutes, and again when TKH connects', async () => {
    shell.answer('tkh_recent_projects', () => []);
    shell.answer('desk_set_folders', () => null);
    harness({ store: storeValue({ auth: { ...storeValue().auth, org: 'acme' } }) });
    await advance(0);
    expect(count('desk_set_folders')).toBe(1);
    await advance(300_000);
    expect(count('desk_set_folders')).toBe(2);
    act(() => shell.emit('tkh:status', { status: 'connected', tkh_path: null }));
    await advance(0);
    expect(count('desk_set_folders')).toBe(3);
  });

  it('announces nothing without an organisation', async () => {
    harness({ store: storeValue({ auth: { ...storeValue().auth, org: '' } }) });
    await advance(300_000);
    expect(count('desk_set_folders')).toBe(0);
  });
});

describe('WorkProvider sessions and settings', () => {
  const waiting = { task_id: 1, status: 'waiting', conversation: 'c1', server_conversation: '' };

  it('mirrors the native list and counts what waits for this person', async () => {
    shell.answer('work_list', () => [waiting]);
    shell.answer('api_get', () => [
      { id: 1, status: 'waiting', started_by: 9, conversation: 'c1' },
      { id: 2, status: 'waiting', started_by: 9, conversation: 'c2' },
      { id: 3, status: 'waiting', started_by: 4, conversation: 'c3' },
      { id: 4, status: 'running', started_by: 9, conversation: 'c4' },
    ]);
    const work = harness({ store: storeValue({ me: { id: 9 } }) });
    await flush();
    expect(work().sessions.list()).toEqual([waiting]);
    expect(work().needsYou).toBe(2);
    act(() => shell.emit('work:changed', []));
    expect(work().sessionFor(1)).toBeUndefined();
    // Run 1 is no session's any more, so it waits for this person from the service's list.
    expect(work().needsYou).toBe(2);
  });

  /** Views beside the provider's own view of the work value (as the board's and the ticket's
   * are), each showing a part of the sessions and counting its draws. */
  function mountViews() {
    const draws = { runs: 0, status: 0, session: 0 };
    function Runs() {
      useSessions((sessions) => countRuns(sessions, []));
      draws.runs++;
      return null;
    }
    function Status() {
      useSessions((sessions) => sessions.find((s) => s.task_id === 1)?.status);
      draws.status++;
      return null;
    }
    function Session() {
      useSessionFor(1);
      draws.session++;
      return null;
    }
    const counted = mountCounted(
      <>
        <Runs />
        <Status />
        <Session />
      </>,
    );
    const drawn = () => ({ work: counted.draws(), ...draws });
    return { work: counted.work, drawn };
  }

  const running = { task_id: 1, status: 'running', conversation: 'c1', server_conversation: '', last_event_at: '2026-12-18T10:00:00Z', preview: 'Reading' };
  it.each<[string, object[], string[]]>([
    ['the same list again', [{ ...running }], []],
    ['only the time of its latest event changed', [{ ...running, last_event_at: '2026-12-18T10:00:05Z' }], ['session']],
    ['its preview changed', [{ ...running, preview: 'Writing' }], ['session']],
    ['it paused', [{ ...running, status: 'paused' }], ['runs', 'status', 'session']],
    ['another run added', [running, { ...running, task_id: 2, conversation: 'c2' }], ['runs']],
    // The count of runs waiting for the person is the work value's.
    ['it waits for the person', [{ ...running, status: 'waiting' }], ['work', 'runs', 'status', 'session']],
  ])('draws for a store echo where %s the views whose shown part changed', async (_case, echo, drawing) => {
    shell.answer('work_list', () => [running]);
    const { work, drawn } = mountViews();
    await flush();
    const before = Object.entries(drawn());
    act(() => shell.emit('work:changed', echo));
    await flush();
    const after = drawn();
    expect(before.filter(([view, n]) => after[view as keyof typeof after] > n).map(([view]) => view)).toEqual(drawing);
    expect(work().sessions.list()).toEqual(echo);
  });

  it('draws the views that show a conversation for its new turn, not every view of the work', async () => {
    shell.answer('work_list', () => [{ ...waiting, status: 'running' }]);
    shell.answer('work_save', ({ session }) => [session]);
    const saved = () => shell.calls.filter((c) => c.cmd === 'work_save').map((c) => c.args.session);
    let shown: readonly Turn[] = [];
    function Conversation() {
      shown = useTranscript('c1');
      return null;
    }
    const { draws } = mountCounted(<Conversation />);
    await flush();
    const drawn = draws();
    const turn = { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the page' }] };
    act(() => shell.emit('tkh:event', { method: 'agent.turn', payload: { conversation: 'c2', index: 0, turn } }));
    await flush();
    expect(shown).toEqual([]);
    expect(draws()).toBe(drawn);
    act(() => shell.emit('tkh:event', { method: 'agent.turn', payload: { conversation: 'c1', index: 0, turn } }));
    await flush();
    expect(shown).toEqual([turn]);
    // The turn is saved on the run, and the store's answer echoes it: neither draws the work's views.
    expect(saved().at(-1)).toMatchObject({ task_id: 1, preview: 'Reading the page' });
    expect(draws()).toBe(drawn);
  });

  it('picks the agent of the project, else of the work settings, else the default', () => {
    const settings = { work_agents: { 'acme/3': 'scrivy' }, ticket_work: { agent: '' }, work_agent_default: 'veldra' };
    const work = harness({ settings, org: 'acme' });
    expect(work().agentFor(3)).toBe('scrivy');
    expect(work().agentFor(4)).toBe('veldra');
  });

  it('remembers an agent per project, and forgets it when chosen empty', async () => {
    shell.answer('settings_set', ({ settings }) => settings);
    const work = harness({ settings: { work_agents: { 'acme/4': 'veldra' } }, org: 'acme' });
    await act(() => work().chooseAgent(3, 'scrivy'));
    expect(work().settings?.work_agents).toEqual({ 'acme/4': 'veldra', 'acme/3': 'scrivy' });
    await act(() => work().chooseAgent(4, ''));
    expect(work().settings?.work_agents).toEqual({ 'acme/3': 'scrivy' });
  });

  it('tells whether a ticket can be worked here', async () => {
    shell.answer('work_list', () => [{ task_id: 2, status: 'running' }]);
    shell.answer('tkh_status', () => ({ status: 'connected', tkh_path: null }));
    const store = storeValue({ programs: [program(1, 'P', 'P', [project(3, 'Open'), project(4, 'Closed', { agent_workable: false })])] });
    const settings = { codebases: { 'acme/3': ['/w'] } };
    const work = harness({ settings, org: 'acme', store });
    await flush();
    const cases: [number, number, object][] = [
      [1, 4, { ok: false, why: 'not-workable' }],
      [2, 4, { ok: false, why: 'not-workable' }],
      [2, 3, { ok: false, why: 'busy' }],
      [5, 3, { ok: true }],
    ];
    for (const [id, projectId, answer] of cases) expect(work().canWork(ticket(id, { task_project_id: projectId }))).toEqual(answer);
    act(() => shell.emit('tkh:status', { status: 'disconnected', tkh_path: null }));
    expect(work().canWork(ticket(5, { task_project_id: 3 }))).toEqual({ ok: false, why: 'tkh' });
    expect(harness({ org: 'acme', store })().canWork(ticket(5, { task_project_id: 3 }))).toEqual({ ok: false, why: 'no-folder' });
  });

  it('forgets a session through the native store', async () => {
    shell.answer('work_list', () => [waiting]);
    shell.answer('work_remove', () => []);
    const work = harness();
    await flush();
    await act(() => work().forget(work().sessions.list()[0]));
    expect(shell.calls.filter((c) => c.cmd === 'work_remove').map((c) => c.args)).toEqual([{ taskId: 1 }]);
    expect(work().sessions.list()).toEqual([]);
  });
});

describe('WorkProvider following TKH', () => {
  it('queues one write for one event, however often the provider draws again', async () => {
    const running = { task_id: 7, key: 'ACME-7', title: 'Fix', status: 'running', conversation: 'c1', window: 'w1', server_id: 3, server_conversation: 'c1' };
    shell.answer('work_list', () => [running]);
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('work_flush', () => ({ sent: 1, waiting: 0, dropped: 0, owed: 0 }));
    const store = storeValue();
    const { showStore } = mount({ store });
    await flush();
    showStore({ ...store, banner: 'x' });
    showStore({ ...store, banner: 'y' });
    await flush();
    act(() => shell.emit('tkh:event', { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', waiting: 1 } } }));
    await flush();
    showStore({ ...store, banner: 'z' });
    await flush();
    const queued = shell.calls.filter((c) => c.cmd === 'work_save').flatMap((c) => (c.args.writes ?? []).map((w: { body: unknown }) => w.body));
    expect(queued).toEqual([{ status: 'waiting' }]);
  });
});

describe('WorkProvider when the stored sessions are read after TKH connected', () => {
  const running = { task_id: 7, key: 'ACME-7', title: 'Fix', status: 'running', conversation: 'c1', window: 'w1', window_path: '/w', started_at: '2026-01-01T00:00:00.000Z' };

  /** TKH, connected, holds the run's conversation ended while nobody listened. */
  function tkhHoldsEndedRun() {
    const final = { role: 'agent', blocks: [{ kind: 'text', text: 'Done.' }], stopReason: 'end_turn' };
    const tkh: Record<string, unknown> = {
      'projects.list': { projects: [{ path: '/w', window: 'w1' }] },
      'agent.conversations': { conversations: [{ id: 'c1', status: 'idle', turns: 2 }] },
      'agent.closedList': { conversations: [] },
      'agent.open': { turns: [{ role: 'user', blocks: [] }, final] },
      'agent.export': { text: 'Done.' },
    };
    shell.answer('tkh_status', () => ({ status: 'connected', tkh_path: null }));
    shell.answer('tkh_request', ({ method }) => tkh[method] ?? {});
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('work_flush', () => ({ sent: 1, waiting: 0, dropped: 0, owed: 0 }));
  }

  it('compares the runs with TKH once they are first read, when TKH connected before', async () => {
    tkhHoldsEndedRun();
    let read = (_list: unknown[]) => {};
    shell.answer('work_list', () => new Promise((resolve) => (read = resolve)));
    const work = harness();
    await flush();
    read([running]);
    await flush(20);
    expect(work().sessionFor(7)).toMatchObject({ status: 'done', summary: 'Done.' });
  });

  it('compares the runs with TKH once they read again, finishing one that ended meanwhile', async () => {
    tkhHoldsEndedRun();
    shell.answer('work_list', () => {
      throw { kind: 'app', message: 'cannot read /data/work.json: Permission denied' };
    });
    const work = harness();
    await flush();
    // TKH tells the end while no session holds the conversation.
    act(() => shell.emit('tkh:event', { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } }));
    await flush();
    expect(shell.calls.filter((c) => c.cmd === 'work_save')).toEqual([]);

    act(() => shell.emit('work:changed', [running]));
    await flush(20);
    expect(work().sessionFor(7)).toMatchObject({ status: 'done', summary: 'Done.' });
    // A list that read all along brings no second comparison.
    act(() => shell.emit('work:changed', [work().sessionFor(7)]));
    await flush();
    expect(shell.calls.filter((c) => c.cmd === 'tkh_request' && c.args.method === 'agent.closedList')).toHaveLength(1);
  });
});

describe('WorkProvider and the desk’s inbox', () => {
  it('hands the store’s work requests to the inbox with the provider’s settings, and offers its record', async () => {
    shell.answer('api_get', ({ path }) => (path === '/api/tickets/7/work/requests/31/' ? { state: 'open' } : []));
    shell.answer('api_write', () => ({}));
    const request = {
      id: 31,
      verb: 'work_requested',
      task: 7,
      actor: 1,
      at: new Date().toISOString(),
      data: { desk: 'Studio', requested_by: 1 },
    };
    const work = harness({ settings: { desk_label: 'Studio' }, store: storeValue({ me: { id: 1 }, feed: { events: [request], n: 1 } }) });
    await vi.waitFor(() => expect(work().requests.map((r) => r.id)).toEqual([31]));
    const told = shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path === '/api/tickets/7/work/requests/31/state/');
    expect(told.map((c) => c.args.body.state)).toEqual(['failed']);
    expect(told[0].args.body.reason).toMatch(/is off on Studio\./);
  });
});
