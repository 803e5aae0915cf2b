// Work engines for tests of the work flows: a world and state setters that record what they
// get, and a fake shell that answers as the native store, the service and TKH would.
import { vi } from 'vitest';
import { tkhClientFor, type HookStatus } from '../tkh';
import type { WriteRequest } from '../api';
import { createDeskInbox, engineDeps, type DeskInbox } from '../work/deskInbox';
import { hearStatus, lookAtRun } from '../work/follow';
import type { Ticket } from '../tickets';
import { isEnded, owedTurnsOf, WorkEngine, type EngineWorld, type Gates, type OwedTurns, type Turn, type WorkSession } from '../work';

export interface Shown {
  sessions: WorkSession[][];
  toasts: { kind: string; title: string; body?: string; taskId?: number }[];
  remote: unknown[][];
  remoteError: string[];
  transcripts: Record<string, readonly Turn[]>;
  gates: Record<string, Gates>;
  steps: [number, number | null][];
  launchErrors: [number, string | null][];
  setup: (Ticket | null)[];
  transcriptTask: (number | null)[];
}

export function testWorld(fields: Partial<EngineWorld> = {}): EngineWorld {
  return {
    settings: {},
    org: 'acme',
    projects: [],
    meId: 1,
    me: { id: 1 },
    projectById: new Map(),
    setBanner: vi.fn(),
    clearBanner: vi.fn(),
    upsert: vi.fn(),
    agentFor: () => 'veldra',
    foldersFor: () => [],
    chooseFolder: vi.fn(async () => ({})),
    transcriptTask: null,
    ...fields,
  };
}

interface Clock {
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  onListReadAgain?: () => void;
}

export function testEngine(world: () => EngineWorld, { now = () => 1000, sleep = async () => {}, onListReadAgain }: Clock = {}) {
  const shown: Shown = {
    sessions: [],
    toasts: [],
    remote: [],
    remoteError: [],
    transcripts: {},
    gates: {},
    steps: [],
    launchErrors: [],
    setup: [],
    transcriptTask: [],
  };
  const engine = new WorkEngine({
    tkh: tkhClientFor(false),
    world,
    now,
    sleep,
    onListReadAgain,
    hearStatus,
    lookAtRun,
    set: {
      sessions: (list) => shown.sessions.push(list),
      remote: (runs) => shown.remote.push(runs),
      remoteError: (text) => shown.remoteError.push(text),
      tkh: () => {},
      catalog: () => {},
      toast: (t) => shown.toasts.push(t),
      transcript: (conversation, change) => (shown.transcripts[conversation] = change(shown.transcripts[conversation] ?? [])),
      gates: (conversation, gates) => (shown.gates[conversation] = gates),
      startStep: (taskId, step) => shown.steps.push([taskId, step]),
      launching: () => {},
      launchError: (taskId, why) => shown.launchErrors.push([taskId, why]),
      setup: (t) => shown.setup.push(t),
      transcriptTask: (taskId) => shown.transcriptTask.push(taskId),
    },
  });
  return { engine, shown };
}

export const connected: HookStatus = {
  status: 'connected',
  tkh_path: '/opt/tkh',
  hook_file: '',
  protocol: 1,
  features: [],
  client: null,
  error: null,
};


export type TkhAnswer = (params: Record<string, unknown>) => unknown;

export const stages = [
  { id: 10, name: 'To do', category: 'todo', workflow: 1, position: 0 },
  { id: 11, name: 'Doing', category: 'in_progress', workflow: 1, position: 1 },
  { id: 12, name: 'Review', category: 'review', workflow: 1, position: 2 },
  { id: 13, name: 'Done', category: 'done', workflow: 1, position: 3 },
];

export const workTicket: Ticket = { id: 7, key: 'ACME-7', title: 'Fix login', task_project_id: 3, stage_workflow_id: 1, stage: 10, stage_category: 'todo' };

const catalog = { agents: [{ id: 'veldra', name: 'Veldra', available: true }] };

/** TKH with one folder /w in window w1, an agent that starts conversation c1 and lists it. */
export function defaultTkh(): Record<string, TkhAnswer> {
  return {
    'projects.lookup': () => ({ handle: 'p1', path: '/w', window: 'w1' }),
    'projects.list': () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: 'w1' }] }),
    'agent.conversations': () => ({ conversations: [{ id: 'c1', status: 'busy' }] }),
    'agent.closedList': () => ({ conversations: [] }),
    'agent.catalog': () => catalog,
    'agent.new': () => ({ conversation: 'c1', status: 'starting' }),
    'agent.rename': () => ({}),
    'agent.cancel': () => ({}),
    'agent.export': () => ({ text: '' }),
    'agent.open': () => ({ turns: [] }),
  };
}

/** The turns the store owes after a save, as it keeps them: a conversation new to the ticket, one
 * whose ended run the save resumes, or one whose ended run's agent wrote past its last turn, is
 * owed its turns, whatever the page sent. */
/** As the native store: a save that replaces the run's conversation keeps the replaced one owed to
 * its record, as TKH may hold turns of it, written or told before, that the record lacks. */
function replacedOwed(stored: WorkSession | undefined, session: WorkSession): OwedTurns[] {
  if (!stored?.conversation || stored.conversation === session.conversation) return [];
  if (owedTurnsOf(stored).some((o) => o.conversation === stored.conversation)) return [];
  const record = stored.server_conversation === stored.conversation ? (stored.server_id ?? null) : null;
  return [{ conversation: stored.conversation, window: stored.window, folder: stored.window_path, record }];
}

export function turnsOwedAfter(stored: WorkSession | undefined, session: WorkSession): OwedTurns[] {
  const owed = [...(stored ? owedTurnsOf(stored) : []), ...replacedOwed(stored, session)];
  if (!session.conversation) return owed;
  if (owed.some((o) => o.conversation === session.conversation)) {
    return owed.map((o) => (o.conversation === session.conversation ? { ...o, window: session.window, folder: session.window_path } : o));
  }
  const resumed = !!stored && isEnded(stored) && !isEnded(session);
  const wroteOn = !!stored && isEnded(stored) && isEnded(session) && stored.last_turn !== null && (session.last_turn ?? -1) > stored.last_turn;
  if (stored?.conversation === session.conversation && !resumed && !wroteOn) return owed;
  const record = stored?.server_conversation === session.conversation ? (stored.server_id ?? null) : null;
  return [...owed, { conversation: session.conversation, window: session.window, folder: session.window_path, record }];
}

/** As the native store: a write a save brings that creates a record the store made (`linked`) or
 * has on its way among the `pending` writes is not queued again. */
export function createsKnownRecord(pending: readonly WriteRequest[], linked: string, write: WriteRequest): boolean {
  if (write.method !== 'POST' || !write.record) return false;
  return write.record === linked || pending.some((p) => p.method === 'POST' && p.record === write.record);
}

/** The agent's last message, ending with its outcome block. */
export const outcomeText = (status: string, verified: string[] = []) =>
  ['All fixed.', '', '```brindle-outcome', JSON.stringify({ status, result: 'Login works.', verified }), '```', ''].join('\n');

/** What the native store answers when the disk refuses a save. */
export const fullDisk = 'cannot write /data/work.json: No space left on device';

function webShopWorld(): EngineWorld {
  const webShop = { id: 3, name: 'Web Shop', agent_workable: true };
  return testWorld({
    projectById: new Map([[3, { project: webShop, program: { id: 1, key: 'ACME', name: 'Acme', projects: [webShop] } }]]),
    foldersFor: () => ['/w'],
  });
}

/** An engine connected to TKH, for the project Web Shop whose tickets are worked in the folder
 * /w, on a clock that each sleep moves on. */
export function flowEngine(clock = { at: 1000 }, world = webShopWorld(), onListReadAgain?: () => void) {
  const { engine, shown } = testEngine(() => world, {
    onListReadAgain,
    now: () => clock.at,
    sleep: async (ms) => {
      clock.at += ms;
    },
  });
  engine.tkh = connected;
  return { clock, world, engine, shown };
}

/** The desk's inbox over the engine, as the work provider makes it: the engine settles the
 * follow-ups it sends. */
export function engineInbox(engine: WorkEngine, now: () => number): DeskInbox {
  const inbox = createDeskInbox({
    ...engineDeps(engine),
    settings: () => engine.world().settings,
    meId: () => 1,
    personName: () => undefined,
    toast: () => 0,
    notify: () => {},
    onRequests: () => {},
    now,
    sleep: async () => {},
  });
  engine.settleFollowUps = inbox.settleFollowUps;
  engine.settleFollowUpsHeard = inbox.settleFollowUpsHeard;
  return inbox;
}

/** The fake shell's part a flow world needs (the fake shell of fakeShell.ts). */
interface Shell {
  calls: { cmd: string; args: Record<string, any> }[];
  answer(cmd: string, answer: (args: Record<string, any>) => unknown): void;
}

export function flowWorld<S extends Shell>(shell: S) {
  const tkh = defaultTkh();
  let native: WorkSession[] = [];
  const queued: { taskId: number; label: string; method: string; path: string; body: Record<string, unknown> }[] = [];
  const service: Record<string, unknown> = {
    '/api/tickets/7/': workTicket,
    '/api/tasks/7/comments/': [],
    '/api/projects/3/repositories/': [],
    '/api/tickets/7/code/': {},
    '/api/stages/': stages,
    '/api/tickets/': [],
  };
  shell.answer('tkh_request', ({ method, params }) => {
    const answer = tkh[method];
    if (!answer) throw { kind: 'unknown', message: `no ${method}` };
    return answer(params ?? {});
  });
  shell.answer('tkh_status', () => connected);
  shell.answer('tkh_connect', () => connected);
  shell.answer('tkh_focus', () => null);
  const queue = (taskId: number, write: WriteRequest) => {
    queued.push({ taskId, label: write.label, method: write.method, path: write.path, body: write.body as Record<string, unknown> });
  };
  const flushed = { sent: 1, waiting: 0, dropped: 0, owed: 0 };
  /** Which saves the disk refuses, keeping nothing of them, none at first; and whether the store
   * answers each save only after the events already due, as the native store does. */
  const disk = { refuses: (_session: WorkSession) => false, answersLate: false };
  const save = ({ session, writes }: Record<string, any>) => {
    if (disk.refuses(session)) throw { kind: 'app', message: fullDisk };
    const stored = native.find((s) => s.task_id === session.task_id);
    // Its outbox never sends: the records it was asked to make stay on their way, and it shows them.
    const pending: WriteRequest[] = [...((stored?.pending_writes ?? []) as WriteRequest[])];
    for (const write of (writes ?? []) as WriteRequest[]) {
      if (createsKnownRecord(pending, session.server_conversation, write)) continue;
      if (write.label === 'work record') pending.push(write);
      queue(session.task_id, write);
    }
    const kept = { ...session, pending_writes: pending, turns_owed: turnsOwedAfter(stored, session) };
    native = [kept, ...native.filter((s) => s.task_id !== session.task_id)];
    return native;
  };
  shell.answer('work_save', (args) => (disk.answersLate ? new Promise((resolve) => setTimeout(resolve, 0)).then(() => save(args)) : save(args)));
  shell.answer('work_turns_sent', ({ taskId, conversation }) => {
    native = native.map((s) => (s.task_id === taskId ? { ...s, turns_owed: owedTurnsOf(s).filter((o) => o.conversation !== conversation) } : s));
    return native;
  });
  shell.answer('work_queue', ({ taskId, write }) => {
    queue(taskId, write);
    return flushed;
  });
  shell.answer('work_flush', () => flushed);
  shell.answer('work_list', () => native);
  /** While down, the service answers every request 503. */
  const outage = { down: false };
  const unavailable = () => {
    if (outage.down) throw { kind: 'http', status: 503, message: 'Service Unavailable' };
  };
  shell.answer('api_get', ({ path }) => {
    unavailable();
    if (/^\/api\/work\/\d+\/turns\/$/.test(path)) return service[path] ?? [];
    if (!(path in service)) throw { kind: 'http', status: 404, message: 'Not found.' };
    return service[path];
  });
  shell.answer('api_write', () => {
    unavailable();
    return {};
  });

  const clock = { at: 1000 };
  const world = webShopWorld();
  const started = () => flowEngine(clock, world);
  const { engine, shown } = started();
  const flow = {
    shell,
    tkh,
    service,
    world,
    engine,
    shown,
    queued,
    disk,
    outage,
    clock,
    native: () => native,
    asked: (method: string) => shell.calls.filter((c) => c.cmd === 'tkh_request' && c.args.method === method).map((c) => c.args.params),
    /** The application quit and started again: a new engine knows only what the store holds. */
    reopen: async () => {
      ({ engine: flow.engine, shown: flow.shown } = started());
      await flow.engine.readSessions();
    },
  };
  return flow;
}
