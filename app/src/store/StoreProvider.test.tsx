import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../api';
import type { Ticket } from '../tickets';
import { deferred, pass } from '../test/async';
import { authStatus } from '../test/auth';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { webPageReply } from '../test/webPage';
import { useStore } from './context';
import { StoreProvider } from './StoreProvider';
import type { ChangeEvent, Store } from './types';

type Query = Record<string, string>;
type Route = (query: Query) => unknown;

let shell: FakeShell;
/** The service's answers to api_get by path; a ticket's own path answers from `tickets`. */
let routes: Map<string, Route>;
/** The tickets the service holds, by id. */
let tickets: Map<number, Ticket>;
/** Pages of the change feed still to come after the first poll, in order. */
let feedPages: (() => unknown)[];
let writes: (body: Record<string, unknown>) => unknown;
let store: Store;
let renders: number;

const httpError = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });
const reject = (status: number) => () => Promise.reject(httpError(status));
const webPage = () => Promise.reject(webPageReply);

const ticket = (id: number, fields: Partial<Ticket> = {}): Ticket => ({
  id,
  key: `MIL-${id}`,
  title: `Ticket ${id}`,
  stage: 2,
  stage_name: 'Doing',
  stage_category: 'in_progress',
  task_project_id: 5,
  archived: false,
  ...fields,
});

const stages = {
  workflows: [{ id: 40, board: 400 }],
  stages: [
    { id: 2, name: 'Doing', category: 'in_progress', position: 1, workflow: 40 },
    { id: 3, name: 'Review', category: 'review', position: 2, workflow: 40 },
    { id: 9, name: 'Shipped', category: 'done', position: 3, workflow: 40 },
  ],
};

const event = (id: number, task: number, verb = 'updated'): ChangeEvent => ({ id, task, verb });

/** One page of the change feed. */
const page = (cursor: number, events: ChangeEvent[], more = false) => () => ({ cursor, more, events });

function ticketsAnswer(query: Query): unknown {
  if (query.page_size === '1') return { count: 4, results: [] };
  const all = [...tickets.values()];
  if (query.project) return all.filter((t) => t.task_project_id === Number(query.project));
  return { count: all.length, results: all.filter((t) => t.stage_category !== 'done') };
}

function changesAnswer(query: Query): unknown {
  if (query.before) return { cursor: 70, more: true, events: [event(100, 1, 'created')] };
  if (query.after === undefined) return { cursor: 100, more: false, events: [] };
  const next = feedPages.shift();
  return next ? next() : { cursor: Number(query.after), more: false, events: [] };
}

function answerGet(args: Record<string, unknown>): unknown {
  const path = args.path as string;
  const pairs: Query = Object.fromEntries((args.query as [string, string][] | undefined) ?? []);
  const route = routes.get(path);
  if (route) return route(pairs);
  const id = /^\/api\/tickets\/(\d+)\/$/.exec(path)?.[1];
  const found = id && tickets.get(Number(id));
  return found ? { ...found } : Promise.reject(httpError(404));
}

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  tickets = new Map([1, 10, 11].map((id) => [id, ticket(id)]));
  feedPages = [];
  renders = 0;
  writes = (body) => body;
  routes = new Map<string, Route>([
    ['/api/auth/me/', () => ({ id: 7, first_name: 'Ada', last_name: 'Lovelace' })],
    ['/api/programs/', () => [{ id: 1, name: 'Mill', key: 'MIL', projects: [{ id: 5, name: 'Wheel' }] }]],
    ['/api/tickets/', ticketsAnswer],
    ['/api/dashboard/', () => ({ open: 3 })],
    ['/api/labels/', () => [{ id: 1, name: 'bug' }]],
    ['/api/progress/', () => ({ projects: [{ id: 5, program: 1, counts: { done: 6 } }] })],
    ['/api/saved-boards/', () => [{ id: 3, name: 'Triage' }]],
    ['/api/changes/', changesAnswer],
    ['/api/projects/5/board-pref/', () => ({ hide_done: false, done_days: null })],
    ['/api/projects/5/stages/', () => stages],
  ]);
  shell.answer('api_get', answerGet);
  shell.answer('api_write', ({ method, path, body }) => {
    const id = /^\/api\/tickets\/(\d+)\/$/.exec(path)?.[1];
    if (method === 'PATCH' && id) return { ...tickets.get(Number(id)), ...(writes(body) as object) };
    return writes(body);
  });
});

afterEach(() => vi.useRealTimers());

function Probe() {
  store = useStore();
  renders++;
  return null;
}

/** Lets the timers run for that long, and every reply and render they set off. */
async function mount(settings: Settings | undefined = { poll_seconds: 30 }) {
  const view = render(
    <StoreProvider auth={authStatus({ kind: 'key' })} settings={settings}>
      <Probe />
    </StoreProvider>,
  );
  await pass();
  return view;
}

const gets = (path: string | RegExp) =>
  shell.calls
    .filter((c) => c.cmd === 'api_get' && (typeof path === 'string' ? c.args.path === path : path.test(c.args.path)))
    .map((c) => Object.fromEntries(c.args.query ?? []) as Query);
const ticketFetches = () => gets(/^\/api\/tickets\/\d+\/$/).length;
const openIds = () => store.open.map((t) => t.id);

/** Holds every refresh at its programs answer until the returned function lets it go on. */
function holdRefresh(): () => Promise<void> {
  const programs = routes.get('/api/programs/')!;
  const held = deferred<unknown>();
  routes.set('/api/programs/', () => held.promise);
  return async () => {
    routes.set('/api/programs/', programs);
    held.resolve(programs({}));
    await pass();
  };
}

/** A board's answer is drawn in the frame after it: the time that frame takes to come. */
const frameMs = 16;

/** Runs the next feed poll, which reads the pages given. */
async function nextPoll(...pages: (() => unknown)[]) {
  feedPages.push(...pages);
  await pass(5_000);
}

describe('useStore', () => {
  it('throws outside a StoreProvider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useStore outside StoreProvider');
  });
});

describe('StoreProvider: start', () => {
  it('loads the organisation, the counts, the boards and the latest changes', async () => {
    await mount();
    expect(store).toMatchObject({
      me: { id: 7 },
      programs: [{ id: 1 }],
      labels: [{ name: 'bug' }],
      dashboard: { open: 3 },
      doneCounts: { 'project:5': 6, 'program:1': 6 },
      boards: [{ name: 'Triage' }],
      recent: [{ id: 100 }],
      recentMore: true,
      feed: { events: [{ id: 100 }], n: 1 },
      live: 'feed',
      loading: false,
      loadError: '',
    });
    expect(openIds()).toEqual([1, 10, 11]);
    expect(store.projectById.get(5)?.program.key).toBe('MIL');
    expect(gets('/api/tickets/')[0]).toEqual({ category: 'in_progress,review,blocked,todo,backlog,on_hold' });
    expect(gets('/api/changes/')).toEqual([{}, { before: '101', limit: '30' }]);
  });

  it('keeps what it holds and shows why when a refresh fails', async () => {
    await mount();
    routes.set('/api/dashboard/', reject(500));
    await act(() => store.refresh());
    expect(store.loadError).toBe('Brindlewick had a problem (500). Try again in a moment.');
    expect(openIds()).toEqual([1, 10, 11]);
  });

  it('does nothing more when asked to refresh while a refresh runs', async () => {
    await mount();
    const release = holdRefresh();
    let second: Promise<void> = Promise.resolve();
    act(() => {
      void store.refresh();
      second = store.refresh();
    });
    expect(gets('/api/programs/')).toHaveLength(2);
    await release();
    await act(() => second);
    expect(gets('/api/programs/')).toHaveLength(2);
    expect(store.loading).toBe(false);
  });

  it('answers [] and keeps the saved boards when they fail to load', async () => {
    await mount();
    routes.set('/api/saved-boards/', reject(500));
    let boards: unknown;
    await act(async () => {
      boards = await store.reloadBoards();
    });
    expect(boards).toEqual([]);
    expect(store.boards).toEqual([{ id: 3, name: 'Triage' }]);
  });

  it('names a person with no names, e-mail or user name "Person" and the id', async () => {
    tickets.set(12, ticket(12, { assignee_detail: { id: 8 } }));
    await mount();
    expect(store.people).toContainEqual({ id: 8, name: 'Person 8' });
    expect(store.people).toContainEqual({ id: 7, name: 'Ada Lovelace' });
  });
});

describe('StoreProvider: change feed and refresh timer', () => {
  const refreshes = () => gets('/api/programs/').length - 1;

  it.each([
    ['feed works: every 10 minutes', undefined, { poll_seconds: 12 }, 599_000, 0],
    ['feed works: every 10 minutes', undefined, { poll_seconds: 12 }, 600_000, 1],
    ['feed 404: every poll_seconds', reject(404), { poll_seconds: 12 }, 36_000, 3],
    ['feed 404: 30 s without poll_seconds', reject(404), {}, 60_000, 2],
    ['feed failing otherwise: every poll_seconds', reject(500), { poll_seconds: 12 }, 24_000, 2],
  ])('%s (%#)', async (_name, feed, settings, ms, expected) => {
    if (feed) routes.set('/api/changes/', feed);
    await mount(settings);
    await pass(ms);
    expect(refreshes()).toBe(expected);
  });

  it('polls no more and reads "polling" once the feed answers 404', async () => {
    await mount();
    routes.set('/api/changes/', reject(404));
    await pass(5_000);
    expect(store.live).toBe('polling');
    const polls = gets('/api/changes/').length;
    await pass(60_000);
    expect(gets('/api/changes/').length).toBe(polls);
  });

  it.each([
    ['a 500', reject(500)],
    ['a web page', webPage],
  ])('keeps polling, 5 s after each poll, through other failures: %s', async (_name, failure) => {
    await mount();
    routes.set('/api/changes/', failure);
    await pass(15_000);
    expect(store.live).toBe('feed');
    expect(gets('/api/changes/').length).toBe(2 + 3);
  });

  it('renders its readers again only when something changed', async () => {
    await mount();
    const before = renders;
    await nextPoll();
    await nextPoll();
    act(() => store.setBanner(''));
    act(() => store.showProject(null));
    expect(renders).toBe(before);
    await nextPoll(page(101, [event(101, 10)]));
    expect(renders).toBeGreaterThan(before);
  });

  it('stops every timer when unmounted', async () => {
    const view = await mount();
    view.unmount();
    const calls = shell.calls.length;
    await pass(3_600_000);
    expect(shell.calls.length).toBe(calls);
  });

  it('keeps the cursor on a failed page, so the next poll reads those events again', async () => {
    await mount();
    await nextPoll(page(105, [event(101, 10)], true), reject(500));
    expect(ticketFetches()).toBe(0);
    expect(store.feed.n).toBe(1);
    await nextPoll(page(105, [event(101, 10)], true), page(108, [event(106, 11)]));
    expect(gets('/api/changes/').slice(2).map((q) => q.after)).toEqual(['100', '105', '100', '105']);
    expect(ticketFetches()).toBe(2);
    await nextPoll();
    expect(gets('/api/changes/').at(-1)?.after).toBe('108');
  });
});

describe('StoreProvider: event batches', () => {
  const many = (count: number) => Array.from({ length: count }, (_, i) => event(101 + i, 1000 + i));

  it.each([
    [25, 25, 0],
    [26, 0, 1],
  ])('%i changed tickets: %i fetches, %i full refreshes', async (count, fetches, refreshes) => {
    for (const e of many(count)) tickets.set(e.task, ticket(e.task));
    await mount();
    await nextPoll(page(200, many(count)));
    expect(ticketFetches()).toBe(fetches);
    expect(gets('/api/programs/').length - 1).toBe(refreshes);
    expect(openIds()).toHaveLength(3 + count);
    expect(store.changed).toMatchObject({ n: 1 });
    expect(store.changed.ids).toHaveLength(count);
  });

  it('refreshes once more after a running refresh when a large batch lands during it', async () => {
    await mount();
    const release = holdRefresh();
    act(() => void store.refresh());
    for (const e of many(26)) tickets.set(e.task, ticket(e.task));
    await nextPoll(page(200, many(26)));
    await release();
    expect(gets('/api/programs/')).toHaveLength(3);
    expect(openIds()).toHaveLength(3 + 26);
  });

  it.each<[string, ChangeEvent[], Ticket[], number[], number[]]>([
    ['an update fetches the ticket', [event(101, 10)], [ticket(10, { title: 'New' })], [10], [1, 10, 11]],
    ['update then trash removes without a fetch', [event(101, 10), event(102, 10, 'trashed')], [], [], [1, 11]],
    ['a ticket that answers 404 leaves', [event(101, 10)], [], [10], [1, 11]],
    ['a ticket that is done now leaves', [event(101, 10)], [ticket(10, { stage_category: 'done' })], [10], [1, 11]],
    ['a new ticket comes in', [event(101, 12, 'created')], [ticket(12)], [12], [1, 10, 11, 12]],
  ])('%s', async (_name, events, service, fetched, open) => {
    await mount();
    tickets.delete(10);
    for (const t of service) tickets.set(t.id, t);
    await nextPoll(page(102, events));
    expect(gets(/^\/api\/tickets\/\d+\/$/).length).toBe(fetched.length);
    expect(openIds()).toEqual(open);
    expect(store.moved.size).toBe(0);
    expect(store.recent.map((e) => e.id)).toEqual([...events.map((e) => e.id).reverse(), 100]);
  });

  it('keeps a ticket whose read answers a web page, as it was', async () => {
    await mount();
    routes.set('/api/tickets/10/', webPage);
    await nextPoll(page(101, [event(101, 10, 'stage_changed')]));
    expect(ticketFetches()).toBe(1);
    expect(openIds()).toEqual([1, 10, 11]);
  });

  it('marks a ticket moved elsewhere for 5 seconds and reloads the counts', async () => {
    await mount();
    tickets.set(10, ticket(10, { stage: 3 }));
    const progress = gets('/api/progress/').length;
    await nextPoll(page(101, [event(101, 10, 'stage_changed')]));
    expect([...store.moved]).toEqual([10]);
    expect(gets('/api/progress/').length).toBe(progress + 1);
    await pass(4_999);
    expect([...store.moved]).toEqual([10]);
    await pass(1);
    expect([...store.moved]).toEqual([]);
  });
});

describe('StoreProvider: loaded on demand', () => {
  /** The change feed, whose older pages answer from `older` by their `before`. */
  function olderPages(older: Record<string, unknown>) {
    const feed = routes.get('/api/changes/')!;
    routes.set('/api/changes/', (query) => (query.before ? older[query.before] : feed(query)));
  }

  it.each([
    ['no cursor', { more: true, events: [event(100, 1)] }],
    ['cursor 0', { cursor: 0, more: true, events: [event(100, 1)] }],
  ])('loading older changes does nothing after a page with %s', async (_name, latest) => {
    olderPages({ 101: latest });
    await mount();
    const asked = gets('/api/changes/').length;
    await act(() => store.loadOlderChanges());
    expect(gets('/api/changes/')).toHaveLength(asked);
    expect(store.recent.map((e) => e.id)).toEqual([100]);
  });

  it('merges older changes into the recent list and reads on from their cursor', async () => {
    olderPages({
      101: { cursor: 70, more: true, events: [event(100, 1)] },
      70: { cursor: 40, more: false, events: [event(69, 1), event(100, 1)] },
      40: { cursor: 0, more: false, events: [event(12, 1)] },
    });
    await mount();
    await act(() => store.loadOlderChanges());
    expect(store.recent.map((e) => e.id)).toEqual([100, 69]);
    expect(store.recentMore).toBe(false);
    await act(() => store.loadOlderChanges());
    expect(gets('/api/changes/').slice(-2)).toEqual([
      { before: '70', limit: '30' },
      { before: '40', limit: '30' },
    ]);
    expect(store.recent.map((e) => e.id)).toEqual([100, 69, 12]);
  });

  it("loads a project's assignable people once, again after a failure or a refresh", async () => {
    let failing = true;
    routes.set('/api/projects/5/assignable/', () =>
      failing ? Promise.reject(httpError(500)) : [{ id: 8, display_name: 'Grace' }],
    );
    await mount();
    const load = async () => {
      act(() => store.loadAssignable(5));
      await pass();
    };
    const asked = () => gets('/api/projects/5/assignable/').length;
    await load();
    expect(store.assignable).toEqual({});
    failing = false;
    await load();
    await load();
    expect(asked()).toBe(2);
    expect(store.assignable).toEqual({ 5: [{ id: 8, name: 'Grace' }] });
    await act(() => store.refresh());
    await load();
    expect(asked()).toBe(3);
  });

  it.each([
    ['replaces the label of its id', { id: 1, name: 'Bug' }, [{ id: 1, name: 'Bug' }]],
    ['joins the others', { id: 2, name: 'ux' }, [{ id: 1, name: 'bug' }, { id: 2, name: 'ux' }]],
  ])('a created label %s', async (_name, created, labels) => {
    writes = () => created;
    await mount();
    let answer: unknown;
    await act(async () => {
      answer = await store.createLabel(created.name);
    });
    expect(answer).toEqual(created);
    expect(store.labels).toEqual(labels);
  });
});

describe('StoreProvider: the shown project', () => {
  async function showHidingDone() {
    routes.set('/api/projects/5/board-pref/', () => ({ hide_done: true, done_days: 7 }));
    await mount();
    act(() => store.showProject(5));
    await pass(frameMs);
  }

  it('loads the board with the strip counts of hidden Done columns', async () => {
    await showHidingDone();
    expect(store.project).toMatchObject({ id: 5, board: 400, createWorkflow: 40, stripCounts: { 9: 4 } });
    expect(store.project?.loading).toBe(false);
    expect(store.project?.tickets.map((t) => t.id)).toEqual([1, 10, 11]);
    expect(gets('/api/tickets/').at(-1)).toEqual({
      project: '5',
      stage: '9',
      category: 'done',
      page: '1',
      page_size: '1',
      done_days: '7',
    });
  });

  const done = { stage: 9, stage_name: 'Shipped', stage_category: 'done' };
  it.each([
    ['moved by another person', false],
    ['moved here', true],
  ])('a ticket %s into a hidden Done column leaves the board and counts once', async (_name, here) => {
    await showHidingDone();
    tickets.set(10, ticket(10, done));
    if (here) await act(() => store.move(store.open[1], stages.stages[2]));
    await nextPoll(page(101, [event(101, 10, 'stage_changed')]));
    await nextPoll(page(102, [event(102, 10)]));
    expect(store.project?.tickets.map((t) => t.id)).toEqual([1, 11]);
    expect(store.project?.stripCounts).toEqual({ 9: 5 });
  });

  it('asks for the preference, the tickets and the stages at once', async () => {
    await mount();
    const held = deferred<void>();
    const heldBack = (answer: Route) => async (query: Query) => {
      await held.promise;
      return answer(query);
    };
    routes.set('/api/projects/5/board-pref/', heldBack(() => ({ hide_done: false, done_days: null })));
    routes.set('/api/projects/5/stages/', heldBack(() => stages));
    routes.set('/api/tickets/', (query) => (query.project ? heldBack(ticketsAnswer)(query) : ticketsAnswer(query)));
    act(() => store.showProject(5));
    await pass();
    const asked = () => [gets('/api/projects/5/board-pref/'), gets('/api/tickets/').filter((q) => q.project), gets('/api/projects/5/stages/')];
    expect(asked().map((reads) => reads.length)).toEqual([1, 1, 1]);
    expect(store.project?.loading).toBe(true);
    held.resolve();
    await pass(frameMs);
    expect(store.project?.tickets.map((t) => t.id)).toEqual([1, 10, 11]);
    expect(asked().map((reads) => reads.length)).toEqual([1, 1, 1]);
  });

  it('draws the board in the frame after its answers, apart from their parse', async () => {
    await mount();
    act(() => store.showProject(5));
    await pass();
    expect(gets('/api/projects/5/stages/')).toHaveLength(1);
    expect(store.project).toMatchObject({ id: 5, loading: true, tickets: [] });
    await pass(frameMs);
    expect(store.project).toMatchObject({ id: 5, loading: false });
    expect(store.project?.tickets.map((t) => t.id)).toEqual([1, 10, 11]);
  });

  it('reads the tickets again when the preference is not the one last known, and asks under it next time', async () => {
    await showHidingDone();
    const projectReads = () => gets('/api/tickets/').filter((q) => q.project && !q.stage);
    expect(projectReads()).toEqual([{ project: '5' }, { project: '5', hide_done: '1' }]);
    act(() => store.showProject(null));
    act(() => store.showProject(5));
    await pass(frameMs);
    expect(projectReads()).toHaveLength(3);
    expect(projectReads().at(-1)).toEqual({ project: '5', hide_done: '1' });
    expect(store.project?.pref).toEqual({ hide_done: true, done_days: 7 });
  });

  it('keeps the board and shows why when reloading it fails', async () => {
    await mount();
    act(() => store.showProject(5));
    await pass(frameMs);
    routes.set('/api/projects/5/stages/', reject(500));
    await act(() => store.refresh());
    expect(store.project).toMatchObject({
      id: 5,
      loading: false,
      error: 'Brindlewick had a problem (500). Try again in a moment.',
    });
    expect(store.project?.tickets.map((t) => t.id)).toEqual([1, 10, 11]);
  });

  it('drops the answer for a project no longer shown', async () => {
    await mount();
    const late = deferred<unknown>();
    routes.set('/api/projects/6/board-pref/', () => late.promise);
    act(() => store.showProject(6));
    act(() => store.showProject(5));
    await pass();
    late.resolve({ hide_done: false, done_days: null });
    await pass();
    expect(store.project?.id).toBe(5);
  });
});

describe('StoreProvider: edits', () => {
  it('takes back only the patched members that no later change altered', async () => {
    await mount();
    const refused = deferred<unknown>();
    shell.answer('api_write', () => refused.promise);
    let outcome: Promise<unknown> = Promise.resolve();
    act(() => {
      const optimistic = { stage: 3, stage_name: 'Review', priority: 1 };
      outcome = store.edit(store.open[1], { stage: 3 }, optimistic).catch((e) => e);
    });
    expect(store.open[1]).toMatchObject({ stage: 3, stage_name: 'Review', priority: 1 });
    expect([...store.busy]).toEqual([10]);
    act(() => store.upsert({ ...store.open[1], title: 'Renamed', stage_name: 'In review' }));
    refused.reject(httpError(400));
    expect(await outcome).toEqual(httpError(400));
    await pass();
    expect(store.open[1]).toEqual({ ...ticket(10), title: 'Renamed', stage_name: 'In review' });
    expect([...store.busy]).toEqual([]);
  });

  it('does not mark moved a ticket whose own edit is in flight when a poll fetches it', async () => {
    await mount();
    const reply = deferred<unknown>();
    shell.answer('api_write', () => reply.promise);
    let moving: Promise<void> = Promise.resolve();
    act(() => {
      moving = store.move(store.open[1], stages.stages[1]);
    });
    tickets.set(10, ticket(10, { stage: 3, stage_name: 'Review', stage_category: 'review' }));
    await nextPoll(page(101, [event(101, 10, 'stage_changed')]));
    expect([...store.moved]).toEqual([]);
    reply.resolve({ ...tickets.get(10) });
    await act(() => moving);
    expect([...store.moved]).toEqual([]);
    expect(store.open[1].stage).toBe(3);
  });

  it('tells in the banner why a move failed', async () => {
    await mount();
    shell.answer('api_write', () => Promise.reject(httpError(403)));
    await act(() => store.move(store.open[1], stages.stages[1]));
    expect(store.banner).toBe(
      'MIL-10 could not move to Review. ' +
        "Your sign-in isn't allowed to do that. A read-only key can look but not change.",
    );
    expect(store.open[1].stage).toBe(2);
  });

  it('takes the banner down only while it shows the text it is asked to take down', async () => {
    await mount();
    act(() => store.setBanner('Other news.'));
    act(() => store.clearBanner('Old news.'));
    expect(store.banner).toBe('Other news.');
    act(() => store.clearBanner('Other news.'));
    expect(store.banner).toBe('');
  });

  it('saves a board preference at once and reloads the board quietly', async () => {
    await mount();
    act(() => store.showProject(5));
    await pass(frameMs);
    shell.answer('api_write', () => Promise.reject(httpError(500)));
    let saving: Promise<void> = Promise.resolve();
    act(() => {
      saving = store.setBoardPref(5, { hide_done: true, done_days: null });
    });
    expect(store.project?.pref).toEqual({ hide_done: true, done_days: null });
    await act(() => saving);
    expect(store.banner).toBe(
      'Could not save the Done setting. Brindlewick had a problem (500). Try again in a moment.',
    );
    expect(store.project).toMatchObject({ loading: false, error: '' });
  });
});
