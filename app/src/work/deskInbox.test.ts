import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, pass } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { ConversationRecords } from './conversation';
import { createDeskInbox, type DeskInboxDeps, type FoundConversation } from './deskInbox';
import { withFollowUp, type FollowUpChange } from './followUpOwed';
import type { MessageAnswer } from './messages';
import type { FeedEvent } from './requests';
import { deletedInTkh, newSession, type ConversationRow, type Turn, type WorkSession } from './sessions';

const me = 1;
const colleague = 2;
const stranger = 3;

let shell: FakeShell;
let sessions: WorkSession[];
let requestStates: Record<number, string>;
let messageLists: Record<number, object[]>;
/** The turns the run's record 40 gives back. */
let recordTurnsOf40: () => unknown;
let deps: DeskInboxDeps & { [K in 'startWork' | 'toast' | 'notify' | 'findConversation']: ReturnType<typeof vi.fn> } & { saveSession: ReturnType<typeof vi.fn<typeof store>> };

const run = (fields: Partial<WorkSession> = {}): WorkSession => ({
  ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/src/acme', agent: 'veldra' }),
  conversation: 'c1',
  window: 'w1',
  agent_name: 'Veldra',
  status: 'running',
  server_id: 40,
  server_conversation: 'c1',
  ...fields,
});

const requestEvent = (id: number, data: Record<string, unknown> = {}, fields: Partial<FeedEvent> = {}): FeedEvent => ({
  id,
  verb: 'work_requested',
  task: 7,
  actor: me,
  at: new Date().toISOString(),
  ...fields,
  data: { desk: 'Studio', requested_by: fields.actor === undefined ? me : fields.actor, ...data },
});

const messageEvent = (id: number, text: string, fields: Partial<FeedEvent> = {}, data: Record<string, unknown> = {}): FeedEvent => ({
  id,
  verb: 'work_message',
  task: 7,
  actor: me,
  ...fields,
  data: { work: 40, desk: 'Studio', text, requested_by: fields.actor === undefined ? me : fields.actor, ...data },
});

function writes(pathPart: string) {
  return shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path.includes(pathPart)).map((c) => c.args.body);
}

const person = (text = 'Fix the login.'): Turn => ({ role: 'user', blocks: [{ kind: 'text', text }] });
const agentSaid = (): Turn => ({ role: 'agent', blocks: [{ kind: 'text', text: 'Fixed.' }], stopReason: 'end_turn' });
const prompts = () => shell.calls.filter((c) => c.cmd === 'tkh_request' && c.args.method === 'agent.prompt').map((c) => c.args.params);

/** As the engine's store: what the save does to the stored follow-up decides what it keeps of it. */
async function store(s: WorkSession, options?: { followUp?: FollowUpChange }): Promise<string | null> {
  const saved = withFollowUp(sessions.find((o) => o.task_id === s.task_id), s, options?.followUp);
  sessions = [saved, ...sessions.filter((o) => o.task_id !== s.task_id)];
  return null;
}

/** The inbox over fakes; `saveSession` stands for the store that its `saveOnStore` saves to. */
function inbox(fields: Partial<DeskInboxDeps & Pick<typeof deps, 'saveSession'>> = {}) {
  deps = {
    settings: () => ({ desk_label: 'Studio', accept_work_requests: true, share_desk_with_org: true }),
    meId: () => me,
    sessions: () => sessions,
    tkhStatus: () => 'connected',
    connectTkh: vi.fn(),
    startWork: vi.fn(async () => ({ ok: true })),
    saveSession: vi.fn(store),
    // As the engine, with no save out: made of the session shown.
    saveOnStore: (s, make, writes) => deps.saveSession(make(sessions.find((o) => o.task_id === s.task_id) ?? s), writes),
    findConversation: vi.fn(async (): Promise<FoundConversation> => ({ w: 'w1', row: { id: 'c1', status: 'idle' }, reopened: false })),
    inTurn: (_conversation, step) => step(),
    heard: new ConversationRecords(),
    row: () => undefined,
    readConversation: vi.fn(async () => []),
    deskFolders: async () => [{ name: 'acme', path: '/src/acme', remote: '', projects: [3] }],
    branchFor: () => 'acme-7-fix-login',
    personName: (id) => ({ [colleague]: 'Ana Park' })[id],
    toast: vi.fn(() => 1),
    notify: vi.fn(),
    sources: { queueSource: vi.fn(), dropSource: vi.fn() },
    onRequests: vi.fn(),
    ...fields,
  } as typeof deps;
  return createDeskInbox(deps);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'Date'] });
  localStorage.clear();
  shell = installFakeShell();
  sessions = [run()];
  requestStates = {};
  recordTurnsOf40 = () => [];
  messageLists = {};
  shell.answer('api_get', ({ path }) => {
    const state = /\/work\/requests\/(\d+)\/$/.exec(path);
    if (state) return { state: requestStates[Number(state[1])] ?? 'asked' };
    const messages = /^\/api\/work\/(\d+)\/messages\/$/.exec(path);
    if (messages) return messageLists[Number(messages[1])] ?? [];
    if (path === '/api/work/40/turns/') return recordTurnsOf40();
    if (path === '/api/tickets/7/') return { id: 7, key: 'ACME-7', title: 'Fix login' };
    throw { kind: 'http', status: 404, message: 'Not found' };
  });
  shell.answer('api_write', () => ({}));
  shell.answer('tkh_request', () => ({}));
});
afterEach(() => vi.useRealTimers());

describe('work requests', () => {
  it('starts my request, tells seen then started, and keeps the record', async () => {
    const desk = inbox();
    desk.take([requestEvent(31, { agent: 'veldra', folder: '/src/acme' })]);
    await vi.runAllTimersAsync();
    expect(deps.startWork).toHaveBeenCalledTimes(1);
    expect(deps.startWork.mock.calls[0][1]).toMatchObject({
      unattended: true,
      agentId: 'veldra',
      folder: '/src/acme',
      fromRequest: { id: 31, requester: null },
    });
    expect(writes('/requests/31/state/')).toEqual([{ state: 'seen' }, { state: 'started' }]);
    expect(deps.toast).toHaveBeenCalledWith({ kind: 'info', title: 'ACME-7 asked from your phone', body: 'Starting it on Studio…', taskId: 7 });
    expect(desk.requests()[0]).toMatchObject({ id: 31, key: 'ACME-7', title: 'Fix login', outcome: 'started' });
    expect(JSON.parse(localStorage.getItem('brindle.work.requests') ?? '[]')[0].outcome).toBe('started');
    desk.take([requestEvent(31)]);
    await vi.runAllTimersAsync();
    expect(deps.startWork).toHaveBeenCalledTimes(1);
  });

  it('skips a request withdrawn before the desk saw it, and tells nothing', async () => {
    requestStates[31] = 'cancelled';
    const desk = inbox();
    desk.take([requestEvent(31)]);
    await vi.runAllTimersAsync();
    expect(deps.startWork).not.toHaveBeenCalled();
    expect(writes('/state/')).toEqual([]);
    expect(desk.requests()[0]).toMatchObject({ outcome: 'skipped', why: 'withdrawn from the phone' });
  });

  it('refuses a folder the desk does not offer', async () => {
    const desk = inbox();
    desk.take([requestEvent(31, { folder: '/elsewhere' })]);
    await vi.runAllTimersAsync();
    const why = 'the folder asked for (/elsewhere) is not one Studio offers. Refresh desks and choose again.';
    expect(deps.startWork).not.toHaveBeenCalled();
    expect(writes('/state/').at(-1)).toEqual({ state: 'failed', reason: why });
    expect(deps.notify).toHaveBeenCalledWith('failed', 'ACME-7 was not started', `Asked from your phone: ${why}`, 7);
    expect(desk.requests()[0]).toMatchObject({ outcome: 'failed', why });
  });

  it('refuses a colleague’s request once the desk is no longer shared, and tells them why', async () => {
    const desk = inbox({ settings: () => ({ desk_label: 'Studio', accept_work_requests: true, share_desk_with_org: false }) });
    desk.take([
      requestEvent(31, { shared: true, desk_owner: me, requester: { id: colleague, name: 'Ana Park' } }, { actor: colleague }),
    ]);
    await vi.runAllTimersAsync();
    expect(deps.startWork).not.toHaveBeenCalled();
    expect(writes('/state/')).toEqual([
      {
        state: 'failed',
        reason: 'Studio is no longer offered to everyone in the organization, so it did not start this. Ask its maintainer, or choose another desk.',
      },
    ]);
    expect(desk.requests()[0].why).toBe('from someone in the organization, but this desk is no longer offered to it');
  });

  it.each([
    [404, 1],
    [503, 2],
  ])('tells a state the service answers with %i in %i attempts, 3 s apart', async (status, attempts) => {
    shell.answer('api_write', () => {
      throw { kind: 'http', status, message: 'no' };
    });
    const desk = inbox();
    const request = { id: 31, task: 7 } as Parameters<typeof desk.tellRequestState>[0];
    const told = desk.tellRequestState(request, 'started');
    await vi.advanceTimersByTimeAsync(2999);
    expect(writes('/state/')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await told;
    expect(writes('/state/')).toHaveLength(attempts);
  });
});

describe('messages to runs', () => {
  it('delivers two messages one after the other, in the order they came', async () => {
    const first = deferred<unknown>();
    shell.answer('tkh_request', ({ method, params }) => (method === 'agent.prompt' && params.key === 'krv-msg-51' ? first.promise : {}));
    const desk = inbox();
    desk.take([messageEvent(51, 'Also the footer'), messageEvent(52, 'And the header')]);
    await vi.runAllTimersAsync();
    expect(prompts().map((p) => p.key)).toEqual(['krv-msg-51']);
    first.resolve({});
    await vi.runAllTimersAsync();
    expect(prompts().map((p) => p.key)).toEqual(['krv-msg-51', 'krv-msg-52']);
    expect(prompts()[0].text).toMatch(/^Also the footer\n/);
    expect(writes('/messages/')).toEqual([{ state: 'delivered' }, { state: 'delivered' }]);
    expect(deps.sources.queueSource).toHaveBeenNthCalledWith(1, 'c1', { source: 'phone', message: 51 });
    expect(sessions[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it('refuses a message whose prompt failed and still delivers the next one', async () => {
    shell.answer('tkh_request', ({ params }) => {
      if (params.key === 'krv-msg-51') throw { kind: 'failed', message: 'TKH refused the prompt' };
      return {};
    });
    const desk = inbox();
    desk.take([messageEvent(51, 'one'), messageEvent(52, 'two')]);
    await vi.runAllTimersAsync();
    expect(writes('/messages/')).toEqual([{ state: 'refused', reason: 'TKH refused the prompt' }, { state: 'delivered' }]);
    expect(deps.sources.dropSource).toHaveBeenCalledWith('c1', { source: 'phone', message: 51 });
    expect(deps.toast).toHaveBeenCalledWith({
      kind: 'info',
      title: 'ACME-7: a message from your phone was not delivered',
      body: 'TKH refused the prompt',
      taskId: 7,
    });
  });

  it.each([
    ['the signed-in person', me, 'your phone'],
    ['a colleague the store knows', colleague, 'Ana Park'],
    ['the run’s requester', stranger, 'Bo Lind'],
    ['nobody named', null, 'someone in your organization'],
  ])('names %s as the sender', async (_name, sender, words) => {
    sessions = [run({ requester: { id: stranger, name: 'Bo Lind' } })];
    const desk = inbox();
    desk.take([messageEvent(51, 'hi', { actor: sender }, { shared: true, desk_owner: me, requested_by: sender })]);
    await vi.runAllTimersAsync();
    expect(deps.toast).toHaveBeenCalledWith(expect.objectContaining({ title: `ACME-7: a message from ${words}` }));
  });

  it('starts a new conversation with the message when the old one is gone', async () => {
    const desk = inbox();
    deps.findConversation.mockResolvedValue({ w: 'w1', row: null, reopened: false });
    desk.take([messageEvent(51, 'Also the footer')]);
    await vi.runAllTimersAsync();
    expect(deps.startWork.mock.calls[0][1]).toEqual({
      unattended: true,
      folder: '/src/acme',
      agentId: 'veldra',
      request: { from: 'phone', text: 'Also the footer' },
      replaces: true,
    });
    expect(prompts()).toEqual([]);
    expect(writes('/messages/')).toEqual([{ state: 'delivered' }]);
    expect(deps.toast).toHaveBeenCalledWith(
      expect.objectContaining({ body: 'The old conversation was gone, so Studio started a new one with it.' }),
    );
  });

  it('refuses a colleague’s message after the desk was un-shared, and delivers my own', async () => {
    const desk = inbox({ settings: () => ({ desk_label: 'Studio', accept_work_requests: true, share_desk_with_org: false }) });
    desk.take([
      messageEvent(51, 'from Ana', { actor: colleague }, { shared: true, desk_owner: me }),
      messageEvent(52, 'from me'),
    ]);
    await vi.runAllTimersAsync();
    expect(writes('/messages/')).toEqual([
      { state: 'refused', reason: 'Studio is no longer offered to everyone in the organization, so it did not deliver this message. Ask its maintainer.' },
      { state: 'delivered' },
    ]);
    expect(prompts().map((p) => p.key)).toEqual(['krv-msg-52']);
  });
});

describe('catch-up', () => {
  const answer = (id: number, told: boolean): MessageAnswer => ({ id, work: 40, state: 'delivered', reason: '', told, at: '' });

  it('tells owed answers again and delivers the messages queued while the application was closed, once, a sender named by nobody taken for someone else', async () => {
    localStorage.setItem('brindle.work.messages', JSON.stringify([answer(50, false), answer(49, true)]));
    messageLists[40] = [
      { id: 54, work: 40, desk: 'Studio', text: 'second', state: 'queued', sent_at: '2026-05-01T10:00:02Z', requested_by: me },
      { id: 53, work: 40, desk: 'Studio', text: 'first', state: 'queued', sent_at: '2026-05-01T10:00:01Z', requested_by: me },
      { id: 49, work: 40, desk: 'Studio', text: 'told before', state: 'queued', sent_at: '2026-05-01T09:00:00Z', requested_by: me },
      { id: 55, work: 40, desk: 'Studio', text: 'nobody named', state: 'queued', sent_at: '2026-05-01T10:00:03Z', shared: true, desk_owner: me },
    ];
    const desk = inbox({ settings: () => ({ desk_label: 'Studio', accept_work_requests: true, share_desk_with_org: false }) });
    await desk.catchUp();
    await vi.runAllTimersAsync();
    await desk.catchUp();
    await vi.runAllTimersAsync();
    const answered = shell.calls.filter((c) => c.cmd === 'api_write').map((c) => [c.args.path, c.args.body.state]);
    expect(answered).toEqual([
      ['/api/work/40/messages/50/', 'delivered'],
      ['/api/work/40/messages/49/', 'delivered'],
      ['/api/work/40/messages/53/', 'delivered'],
      ['/api/work/40/messages/54/', 'delivered'],
      ['/api/work/40/messages/55/', 'refused'],
    ]);
    expect(prompts().map((p) => p.key)).toEqual(['krv-msg-53', 'krv-msg-54']);
  });

  it('tells an owed answer once, though its message is still queued at the service', async () => {
    localStorage.setItem('brindle.work.messages', JSON.stringify([answer(50, false)]));
    messageLists[40] = [{ id: 50, work: 40, desk: 'Studio', text: 'owed', state: 'queued', requested_by: me }];
    await inbox().catchUp();
    await vi.runAllTimersAsync();
    expect(writes('/messages/50/')).toEqual([{ state: 'delivered' }]);
  });

  it('leaves the messages of the ticket’s earlier run to that run, while the new run has no record of its own', async () => {
    sessions = [run({ conversation: 'c2' })];
    messageLists[40] = [{ id: 53, work: 40, desk: 'Studio', text: 'for the earlier run', state: 'queued', requested_by: me }];
    await inbox().catchUp();
    await vi.runAllTimersAsync();
    expect(prompts()).toEqual([]);
    expect(shell.calls.filter((c) => c.cmd === 'api_write')).toEqual([]);
  });

  it('waits until TKH is connected and someone is signed in', async () => {
    messageLists[40] = [{ id: 53, work: 40, desk: 'Studio', text: 'first', state: 'queued', requested_by: me }];
    let status = 'disconnected';
    const desk = inbox({ tkhStatus: () => status });
    await desk.catchUp();
    await vi.runAllTimersAsync();
    expect(prompts()).toEqual([]);
    status = 'connected';
    await desk.catchUp();
    await vi.runAllTimersAsync();
    expect(prompts()).toHaveLength(1);
  });
});

describe('followUp', () => {
  it('sends the desk’s words into the conversation and resumes the session', async () => {
    sessions = [run({ status: 'done', ended_at: '2026-05-01T10:00:00Z' })];
    const desk = inbox();
    await expect(desk.followUp(sessions[0], '  Now the tests ')).resolves.toBe('sent');
    expect(prompts()[0]).toMatchObject({ w: 'w1', conversation: 'c1' });
    expect(prompts()[0].key).toMatch(/^krv-desk-7-\d+$/);
    expect(deps.sources.queueSource).toHaveBeenCalledWith('c1', { source: 'desk' });
    expect(sessions[0]).toMatchObject({ status: 'running', ended_at: null });
  });

  it('resumes the session as TKH’s events left it while the prompt went out', async () => {
    sessions = [run({ status: 'done', ended_at: '2026-05-01T10:00:00Z', last_turn: 1, finished_turn: 1 })];
    shell.answer('tkh_request', ({ method }) => {
      // The person's turn comes in while the prompt is on its way.
      if (method === 'agent.prompt') sessions = [{ ...sessions[0], last_turn: 2, preview: 'Now the tests' }];
      return {};
    });
    await inbox().followUp(sessions[0], 'Now the tests');
    expect(sessions[0]).toMatchObject({ status: 'running', last_turn: 2, preview: 'Now the tests', finished_turn: 1 });
  });

  it('leaves the run finished when TKH answers the prompt only after its events followed it to its next outcome', async () => {
    sessions = [run({ status: 'done', ended_at: '2026-05-01T10:00:00Z', last_turn: 1, finished_turn: 1 })];
    const finishedAgain = { status: 'done', ended_at: '2026-05-01T10:05:00Z', last_turn: 3, finished_turn: 3, summary: 'Tests added.' };
    shell.answer('tkh_request', ({ method }) => {
      // The person's turn, the agent's answer and its finish come in while the prompt is on its way.
      if (method === 'agent.prompt') sessions = [{ ...sessions[0], ...finishedAgain }];
      return {};
    });
    await inbox().followUp(sessions[0], 'Now the tests');
    expect(sessions[0]).toMatchObject(finishedAgain);
  });

  it('sends nothing for blank words, and says why TKH cannot take them', async () => {
    const desk = inbox({ tkhStatus: () => 'not-found', connectTkh: async () => ({ status: 'not-found' }) as never });
    await expect(desk.followUp(sessions[0], '   ')).resolves.toBe('sent');
    await expect(desk.followUp(sessions[0], 'go')).rejects.toThrow(
      'TKH is not available: TKH is not installed or not running on this computer.',
    );
    expect(prompts()).toEqual([]);
  });

  it('stores the follow-up before TKH is connected, so that a quit meanwhile leaves it owed, and owes it no more when TKH stays away', async () => {
    const connecting = deferred<{ status: string }>();
    const desk = inbox({ tkhStatus: () => 'disconnected', connectTkh: vi.fn(() => connecting.promise) as never });
    const pressed = desk.followUp(sessions[0], 'go').catch((error: unknown) => error);
    await pass();
    expect(sessions[0].follow_up_owed).toMatchObject({ words: 'go', conversation: 'c1' });
    connecting.resolve({ status: 'not-found' });
    expect(await pressed).toHaveProperty('message', 'TKH is not available: TKH is not installed or not running on this computer.');
    expect(sessions[0].follow_up_owed).toBeNull();
    expect(prompts()).toEqual([]);
  });

  it('stores the follow-up with the session before TKH is asked, and stores it done with the run resumed once TKH answered', async () => {
    sessions = [run({ status: 'done', ended_at: '2026-05-01T10:00:00Z', last_turn: 2 })];
    const desk = inbox();
    await expect(desk.followUp(sessions[0], 'Now the tests')).resolves.toBe('sent');
    const saved = deps.saveSession.mock.calls.map(([session, options]) => ({ session: session as WorkSession, change: options?.followUp }));
    const [key] = prompts().map((p) => p.key);
    expect(saved[0].change).toEqual({ stores: { words: 'Now the tests', text: prompts()[0].text, key, conversation: 'c1', since: 2 } });
    expect(saved[0].session.status).toBe('done');
    expect(saved.at(-1)).toMatchObject({ session: { status: 'running' }, change: { ends: key } });
    expect(sessions[0]).toMatchObject({ status: 'running', follow_up_owed: null });
    expect(saved.every(({ change }) => change)).toBe(true);
    await desk.settleFollowUps();
    expect(prompts()).toHaveLength(1);
  });

  it('fails with the store’s reason, asking TKH nothing, when the store refuses the follow-up', async () => {
    const desk = inbox({ saveSession: vi.fn(async () => 'cannot write /data/work.json: No space left on device') });
    await expect(desk.followUp(sessions[0], 'go')).rejects.toThrow('cannot write /data/work.json: No space left on device');
    expect(prompts()).toEqual([]);
  });

  it('fails and owes the follow-up no more when TKH refuses the prompt', async () => {
    shell.answer('tkh_request', () => {
      throw { kind: 'failed', message: 'The conversation is closed.' };
    });
    const desk = inbox();
    await expect(desk.followUp(sessions[0], 'go')).rejects.toThrow('The conversation is closed.');
    expect(sessions[0].follow_up_owed).toBeNull();
    expect(deps.sources.dropSource).toHaveBeenCalledWith('c1', { source: 'desk' });
  });

  it('drops a follow-up TKH refused from the run the store holds, not from the finish a save still out shows', async () => {
    let held = sessions[0];
    const desk = inbox({
      saveSession: vi.fn(async (s: WorkSession, options?: { followUp?: FollowUpChange }) => {
        const refused = await store(s, options);
        held = sessions[0];
        return refused;
      }),
      saveOnStore: (_s, make, writes) => deps.saveSession(make(held), writes),
    });
    shell.answer('tkh_request', () => {
      sessions = [{ ...sessions[0], status: 'done', summary: 'Login works.' }];
      throw { kind: 'failed', message: 'The conversation is closed.' };
    });
    await expect(desk.followUp(sessions[0], 'go')).rejects.toThrow('The conversation is closed.');
    expect(held).toMatchObject({ status: 'running', summary: null, follow_up_owed: null });
  });

  it('stores a follow-up TKH took done on the run the store holds, not on the finish a save still out shows', async () => {
    const owed = { words: 'Now the tests', text: 'Now the tests\n[rules]', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    let held = run({ last_turn: 3, follow_up_owed: owed });
    // The page shows the run done by a finish the store has not answered yet, and may refuse.
    sessions = [{ ...held, status: 'done', summary: 'Login works.' }];
    const heard = new ConversationRecords();
    heard.told('c1', 2, person(owed.text));
    const desk = inbox({
      heard,
      saveSession: vi.fn(async (s: WorkSession, options?: { followUp?: FollowUpChange }) => {
        held = withFollowUp(held, s, options?.followUp);
        return null;
      }),
      saveOnStore: (_s, make, writes) => deps.saveSession(make(held), writes),
    });
    await desk.settleFollowUps();
    expect(held).toMatchObject({ status: 'running', summary: null, follow_up_owed: null });
  });

  it('keeps a follow-up whose prompt TKH may have taken, and is done when its turn is found, sending it no more', async () => {
    let answers = 0;
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'agent.prompt' && answers++ === 0) throw { kind: 'timeout', message: 'TKH did not answer agent.prompt within 30 s' };
      return {};
    });
    const heard = new ConversationRecords();
    const readConversation = vi.fn(async () => heard.gave('c1', [person(), agentSaid(), person(prompts()[0].text)], heard.current));
    const desk = inbox({ heard, readConversation, row: () => ({ id: 'c1', status: 'idle', turns: 3 }) });
    sessions = [run({ last_turn: 1 })];
    const pressed = desk.followUp(sessions[0], 'Now the tests');
    await expect(pressed).resolves.toBe('sent');
    expect(readConversation).toHaveBeenCalledWith('w1', 'c1');
    expect(prompts()).toHaveLength(1);
    expect(sessions[0].follow_up_owed).toBeNull();
  });

  it('keeps a follow-up whose prompt TKH may have taken when its conversation cannot be looked up, and sends it once a read shows TKH does not hold it', async () => {
    let prompted = 0;
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'agent.prompt' && prompted++ === 0) throw { kind: 'disconnected', message: 'TKH closed the connection' };
      return {};
    });
    const found = { w: 'w1', row: { id: 'c1', status: 'idle' }, reopened: false };
    let lookUps = 0;
    const findConversation = vi.fn(async () => {
      if (lookUps++ === 1) throw { kind: 'disconnected', message: 'TKH closed the connection' };
      return found;
    });
    const heard = new ConversationRecords();
    const readConversation = vi.fn(async () => heard.gave('c1', [person(), agentSaid()], heard.current));
    const desk = inbox({ heard, findConversation, readConversation, row: () => ({ id: 'c1', status: 'idle', turns: 2 }) });
    sessions = [run({ last_turn: 2 })];
    let outcome: unknown = 'waiting';
    void desk.followUp(sessions[0], 'Now the tests').then(
      (result) => (outcome = result),
      (error: unknown) => (outcome = error),
    );
    await pass();
    expect(findConversation).toHaveBeenCalledTimes(2);
    expect(outcome).toBe('waiting');
    expect(sessions[0].follow_up_owed?.words).toBe('Now the tests');
    await desk.settleFollowUps();
    await pass();
    expect(outcome).toBe('sent');
    expect(prompts()).toHaveLength(2);
    expect(prompts()[1].key).toBe(prompts()[0].key);
    expect(sessions[0]).toMatchObject({ status: 'running', follow_up_owed: null });
  });

  it.each([
    ['with TKH connected', 'connected'],
    ['with TKH away', 'disconnected'],
  ])('stores done, sending nothing again, a follow-up TKH answered whose save the store refused: %s', async (_name, later) => {
    let saves = 0;
    let status = 'connected';
    // The store keeps the press, and refuses the save of the run taken up once TKH answered.
    const saveSession = vi.fn(async (s: WorkSession, options?: { followUp?: FollowUpChange }) =>
      ++saves === 2 ? 'cannot write /data/work.json: No space left on device' : store(s, options),
    );
    const desk = inbox({ saveSession, tkhStatus: () => status, row: () => ({ id: 'c1', status: 'idle', turns: 2 }) });
    sessions = [run({ status: 'done', last_turn: 2 })];
    await expect(desk.followUp(sessions[0], 'Now the tests')).resolves.toBe('sent');
    expect(sessions[0].follow_up_owed?.words).toBe('Now the tests');
    status = later;
    await desk.settleFollowUps();
    expect(prompts()).toHaveLength(1);
    expect(sessions[0].follow_up_owed).toBeNull();
  });

  it('sends again, with its key, a follow-up stored by the application before once a read shows TKH does not hold it', async () => {
    const heard = new ConversationRecords();
    const owed = { words: 'Now the tests', text: 'Now the tests\n[rules]', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    sessions = [run({ last_turn: 1, follow_up_owed: owed })];
    let row: ConversationRow = { id: 'c1', status: 'busy', turns: 2 };
    const readConversation = vi.fn(async () => heard.gave('c1', [person(), agentSaid()], heard.current));
    const desk = inbox({ heard, readConversation, row: () => row });
    // The agent works: a prompt it took may show only when the agent ends its turn.
    await desk.settleFollowUps();
    expect(readConversation).not.toHaveBeenCalled();
    row = { ...row, status: 'idle' };
    await desk.settleFollowUps();
    expect(readConversation).toHaveBeenCalledTimes(1);
    expect(prompts()).toEqual([{ w: 'w1', conversation: 'c1', text: owed.text, key: owed.key }]);
    expect(sessions[0]).toMatchObject({ status: 'running', follow_up_owed: null });
  });

  const noSuchConversation = { kind: 'unknown', message: 'No such conversation.' };
  // The read is served from the turns heard whole on this connection when it does not reach TKH.
  const reads: [string, () => Promise<unknown>, unknown, number][] = [
    ['TKH no longer knows the conversation: a new one starts with the words', () => Promise.reject(noSuchConversation), null, 1],
    ['TKH reads the conversation its list left out: it waits', async () => [], null, 0],
    ['TKH does not answer the read: it waits', () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 30 s' }), null, 0],
    ['the turns heard serve the read and its export says TKH no longer knows it: a new one starts with the words', async () => [], noSuchConversation, 1],
    ['the turns heard serve the read and its export fails otherwise: it waits', async () => [], { kind: 'app', message: 'The export failed.' }, 0],
  ];
  const stages = ['stored before, that may have reached TKH', 'just pressed'] as const;
  it.each(stages.flatMap((when) => reads.map(([name, read, exportRefusal, starts]) => [when, name, read, exportRefusal, starts] as const)))(
    'a follow-up %s, its conversation not in the lists: %s',
    async (when, _name, read, exportRefusal, starts) => {
      shell.answer('tkh_request', ({ method }) => {
        if (method === 'agent.export' && exportRefusal) throw exportRefusal;
        return {};
      });
      const owed = { words: 'Now the tests', text: 'Now the tests\n[rules]', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
      sessions = [run(when === 'just pressed' ? {} : { follow_up_owed: owed })];
      const desk = inbox({ findConversation: vi.fn(async () => ({ w: 'w1', row: null, reopened: false })), readConversation: vi.fn(read) });
      if (when === 'just pressed') {
        void desk.followUp(sessions[0], owed.words).catch(() => {});
        await pass();
      } else {
        await desk.settleFollowUps();
      }
      expect(deps.startWork).toHaveBeenCalledTimes(starts);
      if (starts) expect(deps.startWork.mock.calls[0][1]).toMatchObject({ request: { from: 'desk', text: 'Now the tests' }, replaces: true });
      expect(prompts()).toEqual([]);
    },
  );

  it('leaves a run the person cancelled while the follow-up went out cancelled once TKH answers it', async () => {
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'agent.prompt') sessions = [{ ...sessions[0], status: 'cancelled', cancel_owed: 'c1' }];
      return {};
    });
    await expect(inbox().followUp(sessions[0], 'Now the tests')).resolves.toBe('sent');
    expect(sessions[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1', follow_up_owed: null });
  });

  it('leaves the new run a start made while the follow-up went out as the start left it once TKH answers it', async () => {
    const started = run({ idem_key: 'krv-7-later', status: 'starting', conversation: '', window: '', server_id: null });
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'agent.prompt') sessions = [started];
      return {};
    });
    await expect(inbox().followUp(sessions[0], 'Now the tests')).resolves.toBe('sent');
    expect(sessions).toEqual([started]);
  });

  it.each([
    ['the person cancelled the run: owed no more', {}, 0],
    ['its conversation was deleted in TKH: a new one starts with the words', { error: deletedInTkh }, 1],
  ])('a follow-up stored by the application before, the run ended cancelled: %s', async (_name, fields, starts) => {
    const owed = { words: 'go', text: 'go', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    sessions = [run({ status: 'cancelled', follow_up_owed: owed, ...fields })];
    const unknown = () => Promise.reject({ kind: 'unknown', message: 'No such conversation.' });
    await inbox({ findConversation: vi.fn(async () => ({ w: 'w1', row: null, reopened: false })), readConversation: vi.fn(unknown) }).settleFollowUps();
    expect(prompts()).toEqual([]);
    expect(deps.startWork).toHaveBeenCalledTimes(starts);
    if (starts) expect(deps.startWork.mock.calls[0][1]).toMatchObject({ request: { from: 'desk', text: 'go' }, replaces: true });
    else expect(sessions[0]).toMatchObject({ status: 'cancelled', follow_up_owed: null });
  });

  it.each([
    ['still starting, or cut short by a quit and not taken up yet: it waits', 'starting', 0],
    ['failed with no conversation TKH started with its brief: a new one starts with the words', 'failed', 1],
  ] as const)('a follow-up owed a start whose brief carries it, the start %s', async (_name, status, starts) => {
    const owed = { words: 'go', text: 'go', key: 'krv-desk-7-1000', conversation: '', since: 0 };
    sessions = [run({ status, conversation: '', server_id: null, follow_up_owed: owed })];
    const readConversation = vi.fn(async () => []);
    await inbox({ findConversation: vi.fn(async () => ({ w: 'w1', row: null, reopened: false })), readConversation }).settleFollowUps();
    expect(readConversation).not.toHaveBeenCalled();
    expect(prompts()).toEqual([]);
    expect(deps.startWork).toHaveBeenCalledTimes(starts);
    if (starts) expect(deps.startWork.mock.calls[0][1]).toMatchObject({ request: { from: 'desk', text: 'go' }, followUp: owed, replaces: true });
    else expect(sessions[0].follow_up_owed).toEqual(owed);
  });

  const recordTurns: [string, () => unknown, number][] = [
    ['its turn is on the run’s record: done, not sent again', () => [{ index: 2, role: 'user', text: 'Now the tests\n[rules]', final: true }], 0],
    ['the record holds it not: a new conversation starts with the words', () => [{ index: 1, role: 'agent', text: 'Fixed.', final: true }], 1],
    ['the record cannot be read: it waits', () => Promise.reject({ kind: 'http', status: 503, message: 'Service unavailable' }), 0],
  ];
  it.each(recordTurns)('a follow-up that may have reached TKH, its conversation gone from TKH since: %s', async (name, turns, starts) => {
    const owed = { words: 'Now the tests', text: 'Now the tests\n[rules]', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    sessions = [run({ status: 'done', follow_up_owed: owed })];
    recordTurnsOf40 = turns;
    const gone = () => Promise.reject({ kind: 'unknown', message: 'No such conversation.' });
    await inbox({ findConversation: vi.fn(async () => ({ w: 'w1', row: null, reopened: false })), readConversation: vi.fn(gone) }).settleFollowUps();
    expect(prompts()).toEqual([]);
    expect(deps.startWork).toHaveBeenCalledTimes(starts);
    if (name.startsWith('its turn')) expect(sessions[0].follow_up_owed).toBeNull();
    if (name.startsWith('the record cannot')) expect(sessions[0].follow_up_owed).toEqual(owed);
  });

  it('reads the conversation again for a follow-up that may have reached TKH once TKH came back during a try after its read', async () => {
    const owed = { words: 'go', text: 'go', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    sessions = [run({ status: 'done', follow_up_owed: owed })];
    const heard = new ConversationRecords();
    let row: ConversationRow = { id: 'c1', status: 'idle', turns: 2 };
    const found = async (): Promise<FoundConversation> => ({ w: 'w1', row, reopened: false });
    const lostWhileLooking = async (): Promise<FoundConversation> => {
      heard.forget();
      row = { ...row, turns: 4 };
      throw { kind: 'app', message: 'TKH went away.' };
    };
    const readConversation = vi.fn(async () => []);
    const desk = inbox({ heard, row: () => row, readConversation, findConversation: vi.fn(found).mockImplementationOnce(found).mockImplementationOnce(lostWhileLooking) });
    await desk.settleFollowUps();
    expect(readConversation).toHaveBeenCalledTimes(1);
    await desk.settleFollowUps();
    expect(readConversation).toHaveBeenCalledTimes(2);
  });

  it('fails at once a press while TKH is away and an earlier follow-up of the run is still owed', async () => {
    const earlier = { words: 'first', text: 'first', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
    sessions = [run({ follow_up_owed: earlier })];
    const desk = inbox({ tkhStatus: () => 'disconnected', connectTkh: async () => ({ status: 'not-found' }) as never });
    let outcome: unknown = 'waiting';
    void desk.followUp(sessions[0], 'second').then(
      () => (outcome = 'sent'),
      (error: unknown) => (outcome = error),
    );
    await pass();
    expect(outcome).toHaveProperty('message', 'TKH is not available: TKH is not installed or not running on this computer.');
    expect(sessions[0].follow_up_owed).toEqual(earlier);
  });

  it('fails a press waiting on a follow-up that a start took off the run, once the follow-ups are settled', async () => {
    let status = 'connected';
    shell.answer('tkh_request', () => {
      status = 'disconnected';
      throw { kind: 'disconnected', message: 'TKH closed the connection' };
    });
    const desk = inbox({ tkhStatus: () => status });
    sessions = [run({ status: 'done', last_turn: 2 })];
    let outcome: unknown = 'waiting';
    void desk.followUp(sessions[0], 'Now the tests').then(
      (result) => (outcome = result),
      (error: unknown) => (outcome = error),
    );
    await pass();
    expect(outcome).toBe('waiting');
    // The person starts the ticket again: the new run's save holds no follow-up.
    sessions = [run({ status: 'starting', conversation: '', follow_up_owed: null })];
    await desk.settleFollowUps();
    await pass();
    expect(outcome).toEqual(new Error('The run was cancelled or replaced before TKH took your words.'));
  });

  it('sends nothing of a follow-up whose run the person cancelled while its conversation was looked up', async () => {
    const findConversation = vi.fn(async (): Promise<FoundConversation> => {
      sessions = [{ ...sessions[0], status: 'cancelled', ended_at: '2026-05-01T10:00:00Z' }];
      return { w: 'w1', row: { id: 'c1', status: 'busy' }, reopened: false };
    });
    const desk = inbox({ findConversation });
    await expect(desk.followUp(sessions[0], 'Now the tests')).rejects.toThrow('The run was cancelled or replaced before TKH took your words.');
    expect(prompts()).toEqual([]);
    expect(sessions[0]).toMatchObject({ status: 'cancelled', follow_up_owed: null });
  });

  it('fails with an Error that says why when the conversation cannot be looked up', async () => {
    const desk = inbox({ findConversation: vi.fn(() => Promise.reject({ kind: 'disconnected', message: 'TKH closed the connection' })) });
    const failure = await desk.followUp(sessions[0], 'go').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('TKH closed the connection');
  });
});
