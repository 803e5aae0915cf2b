import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { newSession, owedTurnsOf, type Turn, type WorkSession } from './sessions';
import { tkhClient } from '../tkh';
import { ConversationRecords } from './conversation';
import { createTurnUploader, type TurnUploader } from './turnUploader';

let shell: FakeShell;
let sessions: WorkSession[];

const session = (fields: Partial<WorkSession> = {}): WorkSession => ({
  ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/src/acme', agent: 'veldra' }),
  conversation: 'c1',
  window: 'w1',
  status: 'running',
  server_id: 40,
  server_conversation: 'c1',
  ...fields,
});

const agent = (text: string, stopReason?: string): Turn => ({ role: 'agent', blocks: [{ kind: 'text', text }], stopReason });
const person = (text: string): Turn => ({ role: 'user', blocks: [{ kind: 'text', text }] });

/** The turns the service was sent: [index, body]. */
function puts() {
  return shell.calls
    .filter((c) => c.cmd === 'api_write' && c.args.method === 'PUT')
    .map((c) => [Number(/turns\/(\d+)\//.exec(c.args.path)?.[1]), c.args.body]);
}

/** The store's part: a settled conversation leaves the session's turns owed. */
const settled = vi.fn(async (taskId: number, conversation: string) => {
  sessions = sessions.map((s) => (s.task_id === taskId ? { ...s, turns_owed: owedTurnsOf(s).filter((o) => o.conversation !== conversation) } : s));
});

/** TKH's turns of the conversation, read as the engine reads them. */
const readWhole = async (w: string, conversation: string) =>
  ((await tkhClient.request<{ turns?: unknown[] } | null>('agent.open', { w, conversation }))?.turns ?? []);

/** Tickets whose session's save the store has not answered yet. */
const saving = new Set<number>();

/** How far each conversation was heard on this connection, as the engine keeps it. */
let heard: ConversationRecords;

function uploader() {
  return createTurnUploader({ sessions: () => sessions, settled, saving: (taskId) => saving.has(taskId), readTurns: readWhole, heard });
}

/** The sessions changed, and everything that change set off has run. */
async function changed(up: TurnUploader) {
  up.sessionsChanged();
  await vi.runAllTimersAsync();
}

/** The conversations TKH holds, by id, and the turns the service keeps, by record id. */
let tkhTurns: Record<string, Turn[]>;
let heldTurns: Record<number, { index: number; final: boolean }[]>;

const conversationReads = () => shell.calls.filter((c) => c.cmd === 'tkh_request' && c.args.method === 'agent.open').map((c) => c.args.params.conversation);

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  shell.answer('api_write', () => ({}));
  tkhTurns = {};
  heldTurns = {};
  shell.answer('tkh_request', ({ method, params }) => {
    if (method !== 'agent.open') return null;
    if (!tkhTurns[params.conversation]) throw { kind: 'tkh', message: 'TKH is not running' };
    return { turns: tkhTurns[params.conversation] };
  });
  shell.answer('api_get', ({ path }) => heldTurns[Number(/work\/(\d+)\/turns/.exec(path)?.[1])] ?? []);
  settled.mockClear();
  saving.clear();
  sessions = [session()];
  heard = new ConversationRecords();
});
afterEach(() => vi.useRealTimers());

/** The spaced retry ran, and everything it set off. */
async function retried(up: TurnUploader) {
  up.retryFailed();
  await vi.runAllTimersAsync();
}

/** The service refuses every write until `up` is called. */
function serviceDown(): { up: () => void } {
  let down = true;
  shell.answer('api_write', () => {
    if (down) throw { kind: 'http', status: 503, message: 'Unavailable' };
    return {};
  });
  return { up: () => (down = false) };
}

describe('uploadTurn', () => {
  it('sends a turn growing every second at 0, 4 and 8 s, and once more when it is final, never after', async () => {
    const up = uploader();
    for (let second = 0; second <= 10; second++) {
      await up.uploadTurn('c1', 1, agent(`words ${second}`));
      await vi.advanceTimersByTimeAsync(1000);
    }
    await up.uploadTurn('c1', 1, agent('words 10', 'end_turn'));
    await up.uploadTurn('c1', 1, agent('words 11', 'end_turn'));
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([
      ['words 0', false],
      ['words 4', false],
      ['words 8', false],
      ['words 10', true],
    ]);
  });

  it('gives person turns their queued sources in order, turn 0 always the brief', async () => {
    const up = uploader();
    up.queueSource('c1', { source: 'phone', message: 5 });
    up.queueSource('c1', { source: 'phone', message: 6 });
    await up.uploadTurn('c1', 0, person('brief'));
    await up.uploadTurn('c1', 2, person('first'));
    await up.uploadTurn('c1', 2, person('first'));
    await up.uploadTurn('c1', 4, person('second'));
    await up.uploadTurn('c1', 6, person('typed'));
    expect(puts().map(([index, body]) => [index, body.source, body.message])).toEqual([
      [0, 'brief', undefined],
      [2, 'phone', 5],
      [4, 'phone', 6],
      [6, 'tkh', undefined],
    ]);
  });

  it('stops for good when the service answers 409 for a kept copy', async () => {
    shell.answer('api_write', () => {
      throw { kind: 'http', status: 409, message: 'Conflict' };
    });
    const up = uploader();
    await up.uploadTurn('c1', 1, agent('done', 'end_turn'));
    up.sessionsChanged();
    await up.uploadTurn('c1', 1, agent('done', 'end_turn'));
    await vi.runAllTimersAsync();
    expect(puts()).toHaveLength(1);
  });

  it('owes a turn whose upload failed and sends it on the next change of the sessions', async () => {
    const service = serviceDown();
    const up = uploader();
    await up.uploadTurn('c1', 1, agent('done', 'end_turn'));
    service.up();
    await changed(up);
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [1, true],
      [1, true],
    ]);
  });

  it('owes the brief and every turn until work:changed brings the record id, then sends them in one go', async () => {
    sessions = [];
    const up = uploader();
    up.awaitBrief('c1', person('/claude Work ACME-7'));
    sessions = [session({ server_id: null })];
    up.sessionsChanged();
    await up.uploadTurn('c1', 1, agent('half'));
    await up.uploadTurn('c1', 1, agent('all', 'end_turn'));
    expect(puts()).toEqual([]);
    sessions = [session({ server_id: 40 })];
    await changed(up);
    expect(puts()).toEqual([
      [0, { role: 'user', text: '/claude Work ACME-7', final: true, source: 'brief' }],
      [1, { role: 'agent', text: 'all', final: true, stop_reason: 'end_turn' }],
    ]);
    expect(shell.calls.find((c) => c.cmd === 'api_write')?.args.path).toBe('/api/work/40/turns/0/');
  });

  it('owes a new run’s turns while its session carries the record of the ticket’s earlier run, then sends them to its own record in order, once', async () => {
    sessions = [];
    const up = uploader();
    up.awaitBrief('c2', person('/claude Work ACME-7'));
    sessions = [session({ conversation: 'c2' })];
    up.sessionsChanged();
    await up.uploadTurn('c2', 2, agent('two', 'end_turn'));
    await up.uploadTurn('c2', 1, agent('one', 'end_turn'));
    expect(puts()).toEqual([]);
    sessions = [session({ conversation: 'c2', server_id: 41, server_conversation: 'c2' })];
    up.sessionsChanged();
    await changed(up);
    const paths = shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args.path);
    expect(paths).toEqual(['/api/work/41/turns/0/', '/api/work/41/turns/1/', '/api/work/41/turns/2/']);
  });

  it.each([
    ['written before the start, whose session shows the replaced run’s record', '09:59', true, [[1, 'Also the phone.'], [2, 'Done, with the phone.']]],
    ['written before the start, whose session shows that record only at a later change', '09:59', false, [[1, 'Also the phone.'], [2, 'Done, with the phone.']]],
    ['written after the start', '10:01', true, []],
    ['written after the start, whose session shows that record only at a later change', '10:01', false, []],
  ])('sends the replaced run’s record the person’s turn TKH told once the store owed its conversation no more, and the agent’s reply: %s', async (_, writtenAt, recordShown, sent) => {
    const start = { status: 'starting' as const, conversation: '', started_at: '2026-01-01T10:00:00.000Z' };
    const carried = { server_id: 40, server_conversation: 'c1' };
    sessions = [session({ ...start, ...(recordShown ? carried : { server_id: null, server_conversation: '' }) })];
    const up = uploader();
    // As the engine hears them: each turn is on the conversation's record before it is uploaded.
    const told: Turn[] = [{ ...person('Also the phone.'), at: `2026-01-01T${writtenAt}:00.000Z` }, agent('Done, with the phone.', 'end_turn')];
    for (const [at, turn] of told.entries()) {
      heard.told('c1', at + 1, turn);
      await up.uploadTurn('c1', at + 1, turn);
    }
    sessions = [session({ ...start, ...carried })];
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.text])).toEqual(sent);
  });

  it.each([
    ['holds them from before this page opened', 'held', [], []],
    ['holds none', 'empty', [1, 2], [1, 2]],
    ['cannot be read until the sessions change again', 'unreadable', [], [1, 2]],
  ])('sends a replaced run’s record only the turns written before the start that it lacks, when it %s', async (_, record, sentAtOnce, sent) => {
    const start = session({ status: 'starting', conversation: '', started_at: '2026-01-01T10:00:00.000Z' });
    const told: Turn[] = [{ ...person('Also the phone.'), at: '2026-01-01T09:59:00.000Z' }, agent('Done, with the phone.', 'end_turn')];
    if (record === 'held') heldTurns[40] = told.map((turn, at) => ({ index: at + 1, role: turn.role, text: turn.blocks![0].text, final: true }));
    let readable = record !== 'unreadable';
    shell.answer('api_get', ({ path }) => {
      if (!readable) throw { kind: 'http', status: 503, message: 'Unavailable' };
      return heldTurns[Number(/work\/(\d+)\/turns/.exec(path)?.[1])] ?? [];
    });
    sessions = [start];
    const up = uploader();
    for (const [at, turn] of told.entries()) {
      heard.told('c1', at + 1, turn);
      await up.uploadTurn('c1', at + 1, turn);
    }
    expect(puts().map(([index]) => index)).toEqual(sentAtOnce);
    readable = true;
    await changed(up);
    expect(puts().map(([index]) => index)).toEqual(sent);
  });

  it('sends every turn TKH holds once a run seen without its record gains it, though it ended meanwhile', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn'), agent('two', 'end_turn')];
    const owed = [{ conversation: 'c1', window: 'w1', record: null }];
    sessions = [session({ server_id: null, server_conversation: '', turns_owed: owed })];
    const up = uploader();
    await changed(up);
    expect(puts()).toEqual([]);
    sessions = [session({ status: 'done', turns_owed: owed })];
    await changed(up);
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.text, body.final])).toEqual([
      [0, 'brief', true],
      [1, 'one', true],
      [2, 'two', true],
    ]);
  });

  it('reads a live run from TKH once its record is made, though TKH connected before it', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
    sessions = [session({ server_id: null, server_conversation: '', turns_owed: [{ conversation: 'c1', window: 'w1', record: null }] })];
    const up = uploader();
    await up.sendOwed();
    sessions = [session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, true],
    ]);
  });

  it.each([
    ['agent', { role: 'agent', blocks: [{ kind: 'text', text: 'the wh', clipped: true }], stopReason: 'end_turn' }],
    ['person', { role: 'user', blocks: [{ kind: 'text', text: 'the wh', clipped: true }] }],
  ])('sends a final clipped %s turn with the whole text TKH exports', async (_, turn) => {
    shell.answer('tkh_request', ({ method, params }) => (method === 'agent.export' && params.turn === 1 ? { text: 'the whole text' } : null));
    const up = uploader();
    await up.uploadTurn('c1', 1, turn as Turn);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([['the whole text', true]]);
  });

  it('sends a final clipped turn once when it is asked again while TKH gives its whole text', async () => {
    let give = () => {};
    shell.answer('tkh_request', ({ method }) => (method === 'agent.export' ? new Promise((resolve) => (give = () => resolve({ text: 'the whole text' }))) : null));
    const up = uploader();
    const clipped = { role: 'agent', blocks: [{ kind: 'text', text: 'the wh', clipped: true }], stopReason: 'end_turn' };
    const first = up.uploadTurn('c1', 1, clipped);
    const again = up.uploadTurn('c1', 1, clipped);
    give();
    await Promise.all([first, again]);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([['the whole text', true]]);
  });

  /** TKH's export of a turn's whole text, failing until `give` and again after `fail`. */
  function tkhExport() {
    const away = (): unknown => {
      throw { kind: 'disconnected', message: 'TKH is not connected' };
    };
    let exported = away;
    shell.answer('tkh_request', ({ method }) => (method === 'agent.export' ? exported() : null));
    return { give: () => (exported = () => ({ text: 'the whole text' })), fail: () => (exported = away) };
  }
  const clippedTurn: Turn = { role: 'agent', blocks: [{ kind: 'text', text: 'the wh', clipped: true }], stopReason: 'end_turn' };

  it('keeps a final clipped agent turn owed, its clipped text not final, until TKH gives the whole text once the service answers again', async () => {
    const tkh = tkhExport();
    const up = uploader();
    await up.uploadTurn('c1', 1, clippedTurn);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([['the wh', false]]);
    // A change of the sessions cannot mend the export: it is not asked again then.
    await changed(up);
    await changed(up);
    expect(puts()).toHaveLength(1);
    expect(shell.calls.filter((c) => c.args.method === 'agent.export')).toHaveLength(1);
    tkh.give();
    await retried(up);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([
      ['the wh', false],
      ['the whole text', true],
    ]);
  });

  it('sends the clipped text of a final turn once, though the service refused its whole text before TKH could export it again', async () => {
    const tkh = tkhExport();
    const up = uploader();
    await up.uploadTurn('c1', 1, clippedTurn);
    const service = serviceDown();
    tkh.give();
    await retried(up);
    tkh.fail();
    service.up();
    await retried(up);
    tkh.give();
    await retried(up);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([
      ['the wh', false],
      ['the whole text', true],
      ['the whole text', true],
    ]);
  });

  it.each([
    ['no such conversation', { kind: 'unknown', message: 'unknown: no conversation c1' }, true, 1],
    ['no such turn', { kind: 'unknown', message: 'unknown: no such turn' }, false, 2],
    ['a failure', { kind: 'timeout', message: 'TKH did not answer agent.export within 10 s' }, false, 2],
  ])('sends a final clipped agent turn whose export TKH answers %s as told, final only when TKH no longer knows the conversation', async (_, error, final, exports) => {
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'agent.export') throw error;
      return null;
    });
    const up = uploader();
    await up.uploadTurn('c1', 1, clippedTurn);
    await retried(up);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([['the wh', final]]);
    expect(shell.calls.filter((c) => c.args.method === 'agent.export')).toHaveLength(exports);
  });

  it('settles at once an ended run’s conversation whose export says TKH no longer knows it', async () => {
    tkhTurns.c1 = [person('brief'), clippedTurn];
    shell.answer('tkh_request', ({ method, params }) => {
      if (method === 'agent.export') throw { kind: 'unknown', message: 'unknown: no conversation c1' };
      if (method === 'agent.open') return { turns: tkhTurns[params.conversation] };
      return null;
    });
    heard.gaveRow({ id: 'c1', status: 'idle', turns: 2 });
    sessions = [session({ status: 'cancelled', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await uploader().sendOwed();
    expect(puts().map(([index, body]) => [index, body.text, body.final])).toEqual([
      [0, 'brief', true],
      [1, 'the wh', true],
    ]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('sends a turn the service refused again once the service answers, with no change of the sessions', async () => {
    const service = serviceDown();
    const up = uploader();
    await up.uploadTurn('c1', 1, agent('Stopped here.', 'cancelled'));
    service.up();
    await retried(up);
    expect(puts().map(([index, body]) => [index, body.text, body.final])).toEqual([
      [1, 'Stopped here.', true],
      [1, 'Stopped here.', true],
    ]);
  });

  it('owes the newer word on a turn when the service refuses an older upload of it after that one, and sends it once the service answers', async () => {
    const unavailable = { kind: 'http', status: 503, message: 'Unavailable' };
    let refuseFirst = () => {};
    const first = new Promise((_, reject) => (refuseFirst = () => reject(unavailable)));
    let writes = 0;
    shell.answer('api_write', () => {
      writes += 1;
      if (writes === 1) return first;
      if (writes === 2) throw unavailable;
      return {};
    });
    const up = uploader();
    const writing = up.uploadTurn('c1', 1, agent('Writing'));
    await up.uploadTurn('c1', 1, agent('Writing, done.', 'end_turn'));
    refuseFirst();
    await writing;
    await retried(up);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([
      ['Writing', false],
      ['Writing, done.', true],
      ['Writing, done.', true],
    ]);
  });

  it('sends the turn TKH told since, not the older text a read of the conversation gave of it', async () => {
    tkhTurns.c1 = [person('brief'), agent('Writing')];
    sessions = [session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    heard.told('c1', 1, agent('Writing more'));
    await up.uploadTurn('c1', 1, agent('Writing more'));
    await vi.advanceTimersByTimeAsync(30_000);
    await changed(up);
    expect(puts().filter(([index]) => index === 1).map(([, body]) => body.text)).toEqual(['Writing more']);
  });
});

describe('uploadAllTurns', () => {
  it.each([
    ['TKH says the conversation is busy', 'busy', agent('two'), false],
    ['no row of the conversation is known yet', undefined, agent('two'), false],
    ['no row is known yet, but the turn carries its stop reason', undefined, agent('two', 'end_turn'), true],
    ['TKH says the conversation is idle, the turn ended', 'idle', agent('two', 'end_turn'), true],
    ['TKH says the conversation is idle before it gave the turn ended', 'idle', agent('two'), false],
    ['TKH says the conversation is busy, though the turn ended', 'busy', agent('two', 'end_turn'), true],
  ])('sends each turn final only as TKH gave it ended: %s', async (_, status, last, lastFinal) => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn'), last];
    if (status) heard.gaveRow({ id: 'c1', status });
    await uploader().uploadAllTurns(sessions[0]);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, true],
      [2, lastFinal],
    ]);
  });

  it('sends the last turn of a cancelled run not final while TKH says its agent is still writing it', async () => {
    tkhTurns.c1 = [person('brief'), agent('Stopped in the mid')];
    heard.gaveRow({ id: 'c1', status: 'busy' });
    sessions = [session({ status: 'cancelled' })];
    await uploader().uploadAllTurns(sessions[0]);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, false],
    ]);
  });

  it('sends the rest of a turn read before TKH said how the run stands once the turn grows', async () => {
    tkhTurns.c1 = [person('brief'), agent('Step one: adding')];
    const up = uploader();
    await up.uploadAllTurns(sessions[0]);
    heard.gaveRow({ id: 'c1', status: 'busy' });
    await up.uploadTurn('c1', 1, agent('Step one: adding the search index.', 'end_turn'));
    expect(puts().map(([index, body]) => [index, body.text, body.final])).toEqual([
      [0, 'brief', true],
      [1, 'Step one: adding', false],
      [1, 'Step one: adding the search index.', true],
    ]);
  });
});

describe('turns the store keeps owed', () => {
  const threeTurns = () => [person('brief'), agent('one', 'end_turn'), agent('two', 'end_turn')];

  /** Ticket 7's conversation c1 stays owed at a connection while the service refuses the turn
   * writes `refuses` picks, and is settled at the next connection once it takes them. */
  async function settledOnceTaken(refuses: (path: string) => boolean) {
    let refused = true;
    shell.answer('api_write', ({ path }) => {
      if (refused && refuses(path)) throw { kind: 'http', status: 503, message: 'Unavailable' };
      return {};
    });
    const up = uploader();
    await up.sendOwed();
    expect(settled).not.toHaveBeenCalled();
    refused = false;
    await up.sendOwed();
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  }

  it('sends only the turns the record lacks, then settles the conversation once its run is over, and reads it no more', async () => {
    tkhTurns.c1 = threeTurns();
    heldTurns[40] = [
      { index: 0, final: true },
      { index: 1, final: false },
    ];
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [1, true],
      [2, true],
    ]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
    await up.sendOwed();
    await changed(up);
    expect(conversationReads()).toEqual(['c1']);
  });

  it('sends the turn TKH told since its read was answered, not the older text the read gave', async () => {
    tkhTurns.c1 = [person('brief'), agent('Writing')];
    heldTurns[40] = [{ index: 0, final: true }];
    heard.told('c1', 1, agent('Writing on'));
    sessions = [session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await uploader().catchUp('c1');
    expect(puts().map(([index, body]) => [index, body.text])).toEqual([[1, 'Writing on']]);
  });

  it('keeps a conversation owed while TKH cannot read it, reads it no more at changes of the sessions, and sends it at the next connection', async () => {
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await changed(up);
    expect([puts(), settled.mock.calls]).toEqual([[], []]);
    await changed(up);
    await changed(up);
    expect(conversationReads()).toEqual(['c1']);

    tkhTurns.c1 = threeTurns();
    await up.sendOwed();
    expect(puts().map(([index]) => index)).toEqual([0, 1, 2]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  /** TKH gives the conversation again: the spaced retry sends every turn and settles it. */
  async function expectSentAtRetry(up: ReturnType<typeof uploader>): Promise<void> {
    tkhTurns.c1 = threeTurns();
    await retried(up);
    expect(puts().map(([index]) => index)).toEqual([0, 1, 2]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  }

  it.each<[string, (up: TurnUploader) => Promise<void>]>([
    [
      'the connection it was read on is reconciled',
      async (up) => {
        await changed(up);
        await up.sendOwed(true);
      },
    ],
    [
      'the sessions changed while it was read',
      async (up) => {
        up.sessionsChanged();
        await changed(up);
      },
    ],
    ['nothing asked for it again, TKH staying connected', changed],
  ])('leaves a conversation TKH could not give to the spaced retry when %s', async (_, askedAgain) => {
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await askedAgain(up);
    expect(conversationReads()).toEqual(['c1']);

    await expectSentAtRetry(up);
  });

  it.each([
    ['holds every turn the run counted', undefined, false, true],
    ['lacks a turn TKH’s row counts past them', { id: 'c1', status: 'idle', turns: 3 }, false, false],
    ['lacks a turn TKH told past them', undefined, true, false],
    ['holds them while TKH’s row says the agent works', { id: 'c1', status: 'busy', turns: 2 }, false, false],
    ['holds every turn a cancelled run counted at the click, with no word of TKH since', undefined, false, false, 'cancelled'],
    ['holds every turn a cancelled run counted, as TKH’s row does', { id: 'c1', status: 'idle', turns: 2 }, false, true, 'cancelled'],
  ] as const)('settles an ended run TKH cannot give only when its record holds every turn it had final: the record %s', async (_, row, toldPast, settles, status: WorkSession['status'] = 'done') => {
    heldTurns[40] = [
      { index: 0, final: true },
      { index: 1, final: true },
    ];
    if (row) heard.gaveRow(row);
    if (toldPast) heard.told('c1', 2, person('Also the phone.'));
    sessions = [session({ status, last_turn: 1, turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await uploader().sendOwed();
    expect(settled.mock.calls).toEqual(settles ? [[7, 'c1']] : []);
  });

  describe('a conversation whose turns can no longer be had', () => {
    const unknownConversation = { kind: 'unknown', message: 'unknown: no conversation c1' };
    /** TKH's projects with their windows open, by window id: each window's folder. */
    const openWindows = (folders: Record<string, string>) => ({
      projects: Object.entries(folders).map(([w, path], i) => ({ name: `p${i}`, path, window: w })),
    });

    it.each([
      ['TKH knows no such conversation in its window on the folder', unknownConversation, openWindows({ w2: '/src/other', w1: '/src/acme/' }), null, true],
      ['the service no longer has the record', null, openWindows({ w1: '/src/acme' }), { kind: 'http', status: 404, message: 'Not Found' }, true],
      ['TKH has no window on the folder open', unknownConversation, openWindows({ w2: '/src/other' }), null, false],
      ['TKH gave the window id to another folder since it restarted', unknownConversation, openWindows({ w1: '/src/other' }), null, false],
      ['TKH cannot tell which windows it has open', unknownConversation, null, null, false],
      ['TKH knows no such window, though it lists it on the folder', { kind: 'unknown', message: 'No such window.' }, openWindows({ w1: '/src/acme' }), null, false],
      ['TKH fails otherwise', { kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' }, openWindows({ w1: '/src/acme' }), null, false],
    ])('%s: settled only when it is gone for good, and read no more until the next connection', async (_, openError, projects, turnsError, gone) => {
      shell.answer('tkh_request', ({ method }) => {
        if (method === 'projects.list') {
          if (!projects) throw { kind: 'disconnected', message: 'TKH is not connected' };
          return projects;
        }
        if (openError) throw openError;
        return { turns: threeTurns() };
      });
      shell.answer('api_get', () => {
        if (turnsError) throw turnsError;
        return [];
      });
      sessions = [session({ status: 'cancelled', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
      const up = uploader();
      await changed(up);
      for (let event = 0; event < 5; event++) await changed(up);
      expect(conversationReads()).toEqual(['c1']);
      expect(settled.mock.calls).toEqual(gone ? [[7, 'c1']] : []);
      expect(puts()).toEqual([]);
    });
  });

  it('reads an owed conversation in the window TKH has on its own folder, not the folder of the ticket’s latest run', async () => {
    shell.answer('tkh_request', ({ method, params }) => {
      if (method === 'projects.list') return { projects: [{ name: 'acme', path: '/src/acme', window: 'w1' }, { name: 'old', path: '/src/old', window: 'w3' }] };
      if (params.w !== 'w3') throw { kind: 'unknown', message: 'unknown: no conversation c0' };
      return { turns: [person('brief'), agent('whole answer', 'end_turn')] };
    });
    shell.answer('api_get', () => [{ index: 1, role: 'agent', text: 'whole ans', final: false }]);
    sessions = [session({ turns_owed: [{ conversation: 'c0', window: 'w9', folder: '/src/old', record: 39 }] })];
    await uploader().sendOwed();
    expect(puts().map(([index, body]) => [index, body.text, body.final])).toEqual([
      [0, 'brief', true],
      [1, 'whole answer', true],
    ]);
    expect(settled.mock.calls).toEqual([[7, 'c0']]);
  });

  it('reads an owed conversation in the window TKH has on its folder now, not the one saved before TKH restarted', async () => {
    shell.answer('tkh_request', ({ method, params }) => {
      if (method === 'projects.list') return { projects: [{ name: 'other', path: '/src/other', window: 'w1' }, { name: 'acme', path: '/src/acme', window: 'w3' }] };
      if (params.w !== 'w3') throw { kind: 'unknown', message: 'unknown: no conversation c1' };
      return { turns: threeTurns() };
    });
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await uploader().sendOwed();
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, true],
      [2, true],
    ]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  describe('a conversation TKH no longer knows', () => {
    const forgotten = () =>
      shell.answer('tkh_request', ({ method }) => {
        if (method === 'projects.list') return { projects: [{ name: 'acme', path: '/src/acme', window: 'w1' }] };
        throw { kind: 'unknown', message: 'unknown: no conversation c1' };
      });
    const recordHolds = () => [
      { index: 0, role: 'user', text: 'brief', final: true, source: 'brief' },
      { index: 1, role: 'agent', text: 'one', final: false, tools: ['Read file'] },
      { index: 2, role: 'agent', text: 'two, half', final: false },
      { index: 3, role: 'agent', text: 'three', final: true },
    ];

    beforeEach(() => {
      forgotten();
      shell.answer('api_get', recordHolds);
      sessions = [session({ status: 'cancelled', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    });

    it('makes final each agent turn its record holds unfinished, as it stands, and settles it', async () => {
      await uploader().sendOwed();
      expect(puts()).toEqual([
        [1, { role: 'agent', text: 'one', final: true, tools: ['Read file'] }],
        [2, { role: 'agent', text: 'two, half', final: true }],
      ]);
      expect(settled.mock.calls).toEqual([[7, 'c1']]);
    });

    it('makes final a person’s turn its record holds unfinished, as TKH told it clipped, with where it came from', async () => {
      shell.answer('api_get', () => [
        { index: 0, role: 'user', text: 'brief, cut', final: false, source: 'brief' },
        { index: 1, role: 'agent', text: 'one', final: true },
        { index: 2, role: 'user', text: 'also, cut', final: false, source: 'desk', message: 12 },
      ]);
      await uploader().sendOwed();
      expect(puts()).toEqual([
        [0, { role: 'user', text: 'brief, cut', final: true, source: 'brief' }],
        [2, { role: 'user', text: 'also, cut', final: true, source: 'desk', message: 12 }],
      ]);
      expect(settled.mock.calls).toEqual([[7, 'c1']]);
    });

    it('keeps it owed while the service takes not every final copy, and seals it at the next connection', async () => {
      await settledOnceTaken(() => true);
      expect(puts().map(([index]) => index)).toEqual([1, 1, 2]);
    });

    it('seals it once the service answers again, with no new connection', async () => {
      const service = serviceDown();
      const up = uploader();
      await up.sendOwed();
      expect(settled).not.toHaveBeenCalled();
      service.up();
      await retried(up);
      expect(puts().map(([index]) => index)).toEqual([1, 1, 2]);
      expect(settled.mock.calls).toEqual([[7, 'c1']]);
    });
  });

  it('reads an ended run’s conversation again when the store owes it again after it was settled, as its agent wrote on', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
    const owed = [{ conversation: 'c1', window: 'w1', record: 40 }];
    sessions = [session({ status: 'cancelled', last_turn: 1, turns_owed: owed })];
    const up = uploader();
    await changed(up);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
    tkhTurns.c1 = threeTurns();
    sessions = [{ ...sessions[0], last_turn: 2, turns_owed: owed }];
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, true],
      [2, true],
    ]);
    expect(settled.mock.calls).toEqual([
      [7, 'c1'],
      [7, 'c1'],
    ]);
  });

  it('keeps a conversation owed while a turn fails to reach its record', async () => {
    tkhTurns.c1 = threeTurns();
    sessions = [session({ status: 'cancelled', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await settledOnceTaken((path) => path.endsWith('/turns/2/'));
    expect(puts().map(([index]) => index)).toEqual([0, 1, 2, 2]);
  });

  it('settles an ended run’s conversation once its owed turn reaches the record at a later change, with no connection', async () => {
    tkhTurns.c1 = threeTurns();
    let refused = true;
    shell.answer('api_write', ({ path }) => {
      if (refused && path.endsWith('/turns/2/')) throw { kind: 'http', status: 503, message: 'Unavailable' };
      return {};
    });
    sessions = [session({ status: 'cancelled', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await up.sendOwed();
    expect(settled).not.toHaveBeenCalled();
    refused = false;
    await changed(up);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it("sends an earlier run's turns to the record made for it while the ticket's session runs another conversation", async () => {
    tkhTurns.c1 = threeTurns();
    tkhTurns.c2 = [person('again')];
    const owed = [
      { conversation: 'c1', window: 'w0', record: null },
      { conversation: 'c2', window: 'w1', record: null },
    ];
    sessions = [session({ conversation: 'c2', server_id: null, server_conversation: '', turns_owed: owed })];
    const up = uploader();
    await changed(up);
    expect(puts()).toEqual([]);

    sessions = [session({ conversation: 'c2', server_id: 40, server_conversation: 'c1', turns_owed: [{ ...owed[0], record: 40 }, owed[1]] })];
    await changed(up);
    const sent = shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args.path);
    expect(sent).toEqual(['/api/work/40/turns/0/', '/api/work/40/turns/1/', '/api/work/40/turns/2/']);
    expect(shell.calls.find((c) => c.args.method === 'agent.open')?.args.params).toEqual({ w: 'w0', conversation: 'c1' });
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('sends the turn its agent was writing as final once its conversation is closed in TKH, though the run is not over, and settles it once the run ends', async () => {
    tkhTurns.c1 = [person('brief'), agent('Working: step 2 of 3, halfway')];
    sessions = [session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await changed(up);
    sessions = [session({ status: 'paused', error: 'The conversation was closed in TKH.', turns_owed: sessions[0].turns_owed })];
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, false],
      [1, true],
    ]);
    expect(settled).not.toHaveBeenCalled();
    sessions = [session({ status: 'cancelled', turns_owed: sessions[0].turns_owed })];
    await changed(up);
    expect(puts()).toHaveLength(3);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('reads a live run once while it runs and once more when it ends, then settles it', async () => {
    tkhTurns.c1 = [person('brief'), agent('wor')];
    heard.gaveRow({ id: 'c1', status: 'busy' });
    sessions = [session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await changed(up);
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, false],
    ]);
    expect(settled).not.toHaveBeenCalled();

    tkhTurns.c1 = [person('brief'), agent('work done', 'end_turn')];
    heard.gaveRow({ id: 'c1', status: 'idle', turns: 2 });
    sessions = [{ ...sessions[0], status: 'done' }];
    await changed(up);
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, false],
      [1, true],
    ]);
    expect(conversationReads()).toEqual(['c1', 'c1']);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('sends the end of a turn the service refused once it answers, though a send of the turn as told before failed after it', async () => {
    const refusals: (() => void)[] = [];
    shell.answer('api_write', () => new Promise((_, reject) => refusals.push(() => reject({ kind: 'http', status: 503, message: 'Unavailable' }))));
    const up = uploader();
    const writing = up.uploadTurn('c1', 1, agent('Writing'));
    const ended = up.uploadTurn('c1', 1, agent('Done.', 'end_turn'));
    await vi.advanceTimersByTimeAsync(0);
    const [refuseWriting, refuseEnd] = refusals;
    refuseEnd();
    refuseWriting();
    await Promise.all([writing, ended]);
    shell.answer('api_write', () => ({}));
    await retried(up);
    expect(puts().at(-1)).toEqual([1, expect.objectContaining({ text: 'Done.', final: true })]);
  });

  it('sends the end of a turn once, and owes nothing of it, though a send of the turn as told before failed after it went', async () => {
    let refuseWriting = () => {};
    const refused = new Promise((_, reject) => (refuseWriting = () => reject({ kind: 'http', status: 503, message: 'Unavailable' })));
    shell.answer('api_write', ({ body }) => (body.final ? {} : refused));
    const up = uploader();
    const writing = up.uploadTurn('c1', 1, agent('Writing'));
    await up.uploadTurn('c1', 1, agent('Done.', 'end_turn'));
    refuseWriting();
    await writing;
    await up.uploadTurn('c1', 1, agent('Done.', 'end_turn'));
    await retried(up);
    expect(puts().map(([, body]) => [body.text, body.final])).toEqual([
      ['Writing', false],
      ['Done.', true],
    ]);
  });

  it('settles an ended run only once a turn another call is sending has reached its record', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    let refuse = () => {};
    const refused = new Promise((_, reject) => (refuse = () => reject({ kind: 'http', status: 503, message: 'Unavailable' })));
    shell.answer('api_write', ({ path }) => (path.endsWith('/turns/1/') ? refused : {}));
    const up = uploader();
    const sent = up.uploadTurn('c1', 1, agent('one', 'end_turn'));
    const caught = up.catchUp('c1');
    await vi.runAllTimersAsync();
    refuse();
    await Promise.all([sent, caught]);
    expect(settled).not.toHaveBeenCalled();
  });

  /** Ticket 7's ended run being brought up to date, the service holding back what its record holds
   * until `answer` is called. */
  async function catchingUpHeldBack() {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    let held = () => {};
    shell.answer('api_get', () => new Promise((resolve) => (held = () => resolve([]))));
    const up = uploader();
    up.sessionsChanged();
    await vi.runAllTimersAsync();
    shell.answer('api_get', () => []);
    return { up, answer: () => held() };
  }

  it('settles not a run the person took up again while its record was brought up to date', async () => {
    const { up, answer } = await catchingUpHeldBack();
    sessions = [{ ...sessions[0], status: 'running' }];
    answer();
    await changed(up);
    expect(settled).not.toHaveBeenCalled();
    expect(puts().map(([index, body]) => [index, body.final])).toEqual([
      [0, true],
      [1, true],
    ]);
  });

  it('settles an ended run read whole since TKH came back, though the row TKH gave before it went away said its agent worked', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
    heard.gaveRow({ id: 'c1', status: 'busy', turns: 1 });
    // TKH went away since it gave that row.
    heard.forget();
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    await changed(uploader());
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('settles an ended run whose session a save was storing when its record was found whole, once the store answers the save', async () => {
    const { up, answer } = await catchingUpHeldBack();
    saving.add(7);
    answer();
    await vi.runAllTimersAsync();
    expect(settled).not.toHaveBeenCalled();
    saving.delete(7);
    await changed(up);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  it('settles an ended run whose last turn TKH tells after saying its agent is idle', async () => {
    tkhTurns.c1 = [person('brief'), agent('one', 'end_turn'), person('more')];
    heard.gaveRow({ id: 'c1', status: 'idle', turns: 4 });
    sessions = [session({ status: 'done', turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] })];
    const up = uploader();
    await changed(up);
    expect(settled).not.toHaveBeenCalled();
    tkhTurns.c1 = [...tkhTurns.c1, agent('two', 'end_turn')];
    await up.uploadTurn('c1', 3, agent('two', 'end_turn'));
    await vi.runAllTimersAsync();
    expect(puts().filter(([, body]) => body.final).map(([index]) => index)).toEqual([0, 1, 2, 3]);
    expect(settled.mock.calls).toEqual([[7, 'c1']]);
  });

  describe('a run shown cancelled before the store answered the cancel', () => {
    const live = () => session({ turns_owed: [{ conversation: 'c1', window: 'w1', record: 40 }] });

    /** Its agent ended turn 1; the page brings its record up to date, then the store answers. */
    async function cancelShownUnanswered() {
      tkhTurns.c1 = [person('brief'), agent('one', 'end_turn')];
      heard.gaveRow({ id: 'c1', status: 'idle' });
      sessions = [{ ...live(), status: 'cancelled' }];
      saving.add(7);
      const up = uploader();
      await changed(up);
      saving.delete(7);
      return up;
    }

    it('stays owed until the store keeps the cancel, and is settled then', async () => {
      const up = await cancelShownUnanswered();
      expect(settled).not.toHaveBeenCalled();
      await changed(up);
      expect(settled.mock.calls).toEqual([[7, 'c1']]);
    });

    it('stays owed when the store refuses the cancel, so that the turns of the run going on reach its record', async () => {
      const up = await cancelShownUnanswered();
      // The store holds the live run, owing what it owed.
      sessions = [{ ...live(), turns_owed: sessions[0].turns_owed }];
      await changed(up);
      tkhTurns.c1 = [...tkhTurns.c1, person('more'), agent('two', 'end_turn')];
      sessions = [{ ...sessions[0], status: 'done' }];
      await changed(up);
      expect(puts().map(([index, body]) => [index, body.final])).toEqual([
        [0, true],
        [1, true],
        [2, true],
        [3, true],
      ]);
      expect(settled.mock.calls).toEqual([[7, 'c1']]);
    });
  });
});
