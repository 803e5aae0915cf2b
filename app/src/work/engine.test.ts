import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { project } from '../test/storeAndNav';
import { connected, testEngine, testWorld, type Shown } from '../test/workEngine';
import type { EngineWorld, WorkEngine } from './engine';
import { handleTkhEvent } from './follow';
import { newSession, type WorkSession } from './sessions';
import type { WriteRequest } from '../api';

let shell: FakeShell;
let world: EngineWorld;
let shown: Shown;
let make: () => WorkEngine;

beforeEach(() => {
  shell = installFakeShell();
  world = testWorld();
  make = () => {
    const made = testEngine(() => world);
    shown = made.shown;
    return made.engine;
  };
});
afterEach(() => vi.unstubAllGlobals());

function engine() {
  return make();
}

const started = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 });
const running: WorkSession = { ...started, conversation: 'c1', status: 'running', agent_name: 'Veldra' };

const calls = (cmd: string) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('saving a session', () => {
  it('keeps a save the store has not answered over a list the store sent before it took that save', async () => {
    let answer = (_list: WorkSession[]) => {};
    shell.answer('work_save', ({ session }) => new Promise((resolve) => (answer = () => resolve([session]))));
    shell.answer('work_flush', () => ({ sent: 0, waiting: 0, dropped: 0, owed: 0 }));
    const e = engine();
    const older = { ...running, last_turn: 2 };
    e.takeSessions([older]);
    const saving = e.saveSession({ ...running, last_turn: 3 });
    // The outbox's word of a moment before the save: its record, with the older turn.
    e.takeSessions([{ ...older, server_id: 40, server_conversation: 'c1' }]);
    expect(e.sessionFor(7)).toMatchObject({ last_turn: 3, server_id: 40 });
    answer([]);
    await saving;
    expect(e.sessionFor(7)).toMatchObject({ last_turn: 3, server_id: null });
    // Answered, the store's word holds again.
    e.takeSessions([older]);
    expect(e.sessionFor(7)?.last_turn).toBe(2);
  });

  it('keeps a later save still out over an older list when an earlier save is refused', async () => {
    const answers: ((kept: boolean) => void)[] = [];
    const older = { ...running, last_turn: 2 };
    shell.answer('work_save', ({ session }) => {
      return new Promise((resolve, reject) => answers.push((kept) => (kept ? resolve([session]) : reject({ kind: 'app', message: 'cannot write /data/work.json: No space left on device' }))));
    });
    shell.answer('work_list', () => [older]);
    shell.answer('work_flush', () => ({ sent: 0, waiting: 0, dropped: 0, owed: 0 }));
    const e = engine();
    e.takeSessions([older]);
    const refused = e.saveSession({ ...running, last_turn: 3 });
    const later = e.saveSession({ ...running, last_turn: 4 });
    answers[0](false);
    expect(await refused).toMatch(/No space left/);
    expect(e.sessionFor(7)?.last_turn).toBe(4);
    // The outbox's word of a moment before the later save.
    e.takeSessions([older]);
    expect(e.sessionFor(7)?.last_turn).toBe(4);
    answers[1](true);
    await later;
    expect(e.sessionFor(7)?.last_turn).toBe(4);
  });

  /** A store that runs its saves one after the other as the test lets it, refusing those it is told to. */
  function storeInOrder(held: WorkSession) {
    const asked: { session: WorkSession; run: (refuse: boolean) => void }[] = [];
    const kept: WorkSession[] = [];
    shell.answer('work_save', ({ session }) => {
      const refusal = { kind: 'app', message: 'cannot write /data/work.json: No space left on device' };
      return new Promise((resolve, reject) => asked.push({ session, run: (refuse) => (refuse ? reject(refusal) : (kept.push(session), resolve([session]))) }));
    });
    shell.answer('work_list', () => [kept.at(-1) ?? held]);
    shell.answer('work_flush', () => ({ sent: 0, waiting: 0, dropped: 0, owed: 0 }));
    return {
      kept,
      /** Runs the save asked first of those not run yet. */
      async runNext(refuse = false) {
        asked.shift()?.run(refuse);
        await flush();
      },
    };
  }

  const owed = { words: 'Now the tests', text: 'Now the tests', key: 'krv-desk-7-1000', conversation: 'c1', since: 2 };
  const finished: WorkSession = { ...running, status: 'done', summary: 'Fixed.', ended_at: '2026-05-01T10:00:00Z', last_turn: 2 };

  const pressed = (held: WorkSession) => held;
  const takenUp = (held: WorkSession): WorkSession => ({ ...held, status: 'running', ended_at: null, summary: null });
  it.each([
    ['a follow-up pressed', true, pressed, { followUp: { stores: owed } }, { ...running, follow_up_owed: owed }],
    ['a follow-up pressed', false, pressed, { followUp: { stores: owed } }, { ...finished, follow_up_owed: owed }],
    ['the run taken up once TKH took the follow-up', true, takenUp, { followUp: { ends: owed.key } }, takenUp(running)],
    ['the run taken up once TKH took the follow-up', false, takenUp, { followUp: { ends: owed.key } }, takenUp(finished)],
  ])('saves %s, while a finish is out, on what the store holds once it answered the finish (refused: %s)', async (_name, refuse, make, writes, holds) => {
    const store = storeInOrder(running);
    const e = engine();
    e.takeSessions([running]);
    const finishing = e.saveSession(finished);
    const saving = e.saveOnStore(e.sessionFor(7)!, make, writes);
    // Shown at once, made of what the page showed.
    expect(e.sessionFor(7)).toMatchObject({ status: make(finished).status, summary: make(finished).summary });
    await store.runNext(refuse);
    await store.runNext();
    expect(await saving).toBeNull();
    expect(await finishing).toEqual(refuse ? expect.stringMatching(/No space left/) : null);
    expect(store.kept.at(-1)).toEqual(holds);
    expect(e.sessionFor(7)).toEqual(holds);
  });

  it.each([
    ['kept', false],
    ['refused', true],
  ])('sends the saves made after a follow-up, a Cancel among them, to the store after it, taking it in, when the save before it is %s', async (_name, refuse) => {
    const store = storeInOrder(running);
    const e = engine();
    e.takeSessions([running]);
    void e.saveSession({ ...running, last_turn: 2 });
    const pressing = e.saveOnStore(e.sessionFor(7)!, (held) => held, { followUp: { stores: owed } });
    const cancelling = e.saveSession({ ...e.sessionFor(7)!, status: 'cancelled', ended_at: '2026-05-01T10:00:00Z' });
    expect(e.sessionFor(7)?.status).toBe('cancelled');
    await store.runNext(refuse);
    await store.runNext();
    await store.runNext();
    expect([await pressing, await cancelling]).toEqual([null, null]);
    const kept = store.kept.map((s) => [s.status, s.follow_up_owed?.key ?? null]);
    expect(kept.slice(-2)).toEqual([
      ['running', owed.key],
      ['cancelled', null],
    ]);
  });

  it('shows it at once and saves it with the record writes it brings, in one call, then flushes', async () => {
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('work_flush', () => ({ sent: 1, waiting: 0, dropped: 0, owed: 0 }));
    const e = engine();
    const saving = e.saveSession(started);
    expect(e.sessions).toEqual([started]);
    await saving;
    expect(calls('work_flush')).toEqual([]);
    await e.saveSession({ ...running, status: 'waiting' });
    const saved = calls('work_save');
    expect(saved[0].writes).toBeUndefined();
    expect(saved[1].writes.map((w: WriteRequest) => [w.label, (w.body as { status?: string }).status])).toEqual([
      ['work record', undefined],
      ['work status', 'waiting'],
    ]);
    expect(calls('work_queue')).toEqual([]);
    expect(calls('work_flush')).toHaveLength(1);
    expect(shown.toasts).toEqual([]);
  });

  it.each([
    ['refuses it, asking TKH to stop nothing', true, 0],
    ['keeps it, asking TKH once to stop the agent', false, 1],
  ])('asks no stop of TKH for a cancel the store has not answered yet, as owed flows run again meanwhile; the store %s', async (_name, refuse, stops) => {
    const store = storeInOrder(running);
    shell.answer('tkh_request', () => ({}));
    const e = engine();
    e.setTkh(connected);
    e.takeSessions([running]);
    e.heard.gaveRow({ id: 'c1', status: 'busy', turns: 1 });
    const stopsAsked = () => calls('tkh_request').filter((a) => a.method === 'agent.cancel').length;
    const asking = e.askCancel(running, e.heard.of('c1'));
    expect(e.sessionFor(7)?.cancel_owed).toBe('c1');
    await e.settleCancels();
    await flush();
    expect(stopsAsked()).toBe(0);
    await store.runNext(refuse);
    await asking;
    // The next event, connection or timer decides again.
    await e.settleCancels();
    await flush();
    expect(stopsAsked()).toBe(stops);
  });

  it("saves a flow's writes before or after the record writes, and tells when the first of them waits", async () => {
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('work_flush', () => ({ sent: 0, waiting: 1, dropped: 0, owed: 2 }));
    const comment = { method: 'POST' as const, path: '/api/tasks/7/comments/', body: { body: 'x' }, label: 'cancel comment' };
    const e = engine();
    const recorded = { ...running, server_id: 40, server_conversation: 'c1' };
    e.sessions = [recorded];
    await e.saveSession({ ...recorded, status: 'cancelled' }, { after: [comment] });
    expect(calls('work_save')[0].writes.map((w: WriteRequest) => w.label)).toEqual(['work status', 'cancel comment']);
    await e.saveSession({ ...recorded, status: 'done' }, { before: [{ ...comment, label: 'outcome comment' }] });
    expect(calls('work_save')[1].writes.map((w: WriteRequest) => w.label)).toEqual(['outcome comment', 'work status']);
    expect(shown.toasts).toEqual([
      { kind: 'info', title: "Can't reach Brindlewick", body: "The cancel comment will be written when it's back.", taskId: 7 },
      { kind: 'info', title: "Can't reach Brindlewick", body: "The outcome comment will be written when it's back.", taskId: 7 },
    ]);
  });

  it('queues nothing, says so and shows the sessions as stored when the native store refuses the save', async () => {
    const other = { ...running, task_id: 8, key: 'ACME-8' };
    shell.answer('work_save', () => {
      throw { kind: 'app', status: 0, message: 'disk full' };
    });
    shell.answer('work_list', () => [running, other]);
    const e = engine();
    e.sessions = [running, other];
    await e.saveSession({ ...other, status: 'done' });
    expect(world.setBanner).toHaveBeenCalledWith(expect.stringMatching(/^The work state could not be saved\. /));
    expect(calls('work_flush')).toEqual([]);
    expect(e.sessions).toEqual([running, other]);
    expect(shown.sessions.at(-1)).toEqual([running, other]);
  });

  it('shows the session as it was while it reads the sessions again after the store refused a save', async () => {
    let list = (_listed: WorkSession[]) => {};
    shell.answer('work_save', () => {
      throw { kind: 'app', status: 0, message: 'disk full' };
    });
    shell.answer('work_list', () => new Promise((resolve) => (list = resolve)));
    const e = engine();
    e.sessions = [running];
    const refused = e.saveSession({ ...running, status: 'cancelled', cancel_owed: 'c1' });
    await vi.waitFor(() => expect(calls('work_list')).toHaveLength(1));
    // A flow saving the ticket now starts from what the store holds, not from the refused cancel.
    expect(e.sessionFor(7)).toEqual(running);
    list([running]);
    expect(await refused).toBe('disk full');
    expect(e.sessionFor(7)).toEqual(running);
  });

  it.each([
    ['shows the session as it was', [running], false, running],
    ['shows no session of a ticket the store held none for', [], false, undefined],
    ['shows the session as it was, though the store sent its list while the save was out', [running], true, running],
    ['shows no session of a ticket the store held none for, though it sent its list meanwhile', [], true, undefined],
  ])('%s when the store refuses the save and cannot list the sessions', async (_name, before, listedMeanwhile, after) => {
    const e = engine();
    shell.answer('work_save', () => {
      if (listedMeanwhile) e.takeSessions([...before]);
      throw { kind: 'app', status: 0, message: 'disk full' };
    });
    shell.answer('work_list', () => {
      throw { kind: 'app', message: 'cannot read /data/work.json: Input/output error' };
    });
    e.sessions = [...before];
    await e.saveSession({ ...running, status: 'done' });
    expect(e.sessionFor(7)).toEqual(after);
  });

  it('takes its banner down and runs what was owed once a save holds again', async () => {
    let room = false;
    shell.answer('work_save', ({ session }) => {
      if (!room) throw { kind: 'app', status: 0, message: 'disk full' };
      return [session];
    });
    shell.answer('work_list', () => []);
    const e = engine();
    const redo = vi.fn(async () => {});
    expect(await e.saveSession(started)).toBe('disk full');
    e.owe(7, 'finish c1', redo);
    expect(await e.saveSession(started)).toBe('disk full');
    expect(world.clearBanner).not.toHaveBeenCalled();
    room = true;
    expect(await e.saveSession(started)).toBeNull();
    expect(world.clearBanner).toHaveBeenCalledWith('The work state could not be saved. disk full');
    expect(redo).toHaveBeenCalledTimes(1);
    await e.saveSession(started);
    expect(world.clearBanner).toHaveBeenCalledTimes(1);
    expect(redo).toHaveBeenCalledTimes(1);
  });
});

describe('a start failed while the store refused to keep its failure', () => {
  it('shows the failure over the stored start with what the store still owes of its turns', () => {
    const e = engine();
    const owed = { conversation: 'c1', window: 'w1', record: 41 };
    const stored: WorkSession = { ...started, turns_owed: [owed] };
    e.takeSessions([stored]);
    e.showRefusedFailure({ ...stored, status: 'failed' });
    expect(e.sessionFor(7)).toMatchObject({ status: 'failed', turns_owed: [owed] });
    // The store sent the turns since: the failure shown owes them no more.
    e.takeSessions([{ ...stored, turns_owed: [] }]);
    expect(e.sessionFor(7)).toMatchObject({ status: 'failed', turns_owed: [] });
  });
});

describe('flows owed while saves are refused', () => {
  /** An engine whose saves the disk refuses while `disk.full`; `ran` lists the flows run again. */
  function owing() {
    const disk = { full: true };
    shell.answer('work_save', ({ session }) => {
      if (disk.full) throw { kind: 'app', status: 0, message: 'disk full' };
      return [session];
    });
    shell.answer('work_list', () => []);
    const e = engine();
    const ran: string[] = [];
    const owe = (taskId: number, name: string) =>
      e.owe(taskId, name, async () => {
        ran.push(name);
        if (await e.saveSession(running)) owe(taskId, name);
      });
    return { e, disk, ran, owe };
  }

  it("runs each ticket's flows in the order they were owed, a flow owed twice once, as its latest word", async () => {
    const { e, disk, ran, owe } = owing();
    owe(7, 'finish c1');
    owe(8, 'status c2');
    owe(7, 'status c1');
    owe(7, 'finish c1');
    disk.full = false;
    await e.retryOwed();
    expect(ran).toEqual(['status c1', 'finish c1', 'status c2']);
    await e.retryOwed();
    expect(ran).toHaveLength(3);
  });

  it('keeps a flow refused again in its place, with the flows owed after it waiting behind it', async () => {
    const { e, disk, ran, owe } = owing();
    owe(7, 'finish c1');
    owe(7, 'status c1');
    await e.retryOwed();
    expect(ran).toEqual(['finish c1']);
    owe(7, 'status c1');
    disk.full = false;
    await e.retryOwed();
    expect(ran).toEqual(['finish c1', 'finish c1', 'status c1']);
  });

  it('runs the flow owed behind one that waits for it, and the waiting one after it, in the same pass', async () => {
    const { e, disk, ran, owe } = owing();
    const waitsForLook = (): void => {
      const redo = async () => {
        ran.push('finish c1 turn 1');
        if (e.owes(7, (name) => name === 'finish c1')) waitsForLook();
      };
      e.owe(7, 'finish c1 turn 1', redo, true);
    };
    waitsForLook();
    owe(7, 'finish c1');
    disk.full = false;
    await e.retryOwed();
    expect(ran).toEqual(['finish c1 turn 1', 'finish c1', 'finish c1 turn 1']);
    expect(e.owes(7, () => true)).toBe(false);
  });
});

describe('notify', () => {
  it('shows a toast, and an OS notification unless its setting is off', async () => {
    const made: string[] = [];
    class FakeNotification {
      static permission = 'granted';
      static requestPermission = vi.fn();
      constructor(title: string) {
        made.push(title);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    const e = engine();
    await e.notify('finished', 'ACME-7 Fix', 'Done in 5 s', 7);
    world.settings = { notify_finished: false, notify_failed: true };
    await e.notify('finished', 'second', 'b', 7);
    await e.notify('failed', 'third', 'c', 7);
    expect(shown.toasts.map((t) => t.title)).toEqual(['ACME-7 Fix', 'second', 'third']);
    expect(made).toEqual(['ACME-7 Fix', 'third']);
  });

  it('asks for permission when notifications are not allowed yet', async () => {
    const made: string[] = [];
    const requestPermission = vi.fn(async () => 'granted');
    vi.stubGlobal(
      'Notification',
      class {
        static permission = 'denied';
        static requestPermission = requestPermission;
        constructor(title: string) {
          made.push(title);
        }
      },
    );
    await engine().notify('needs-you', 'ACME-7 Fix', 'Allow ls?');
    expect(requestPermission).toHaveBeenCalledTimes(1);
    expect(made).toEqual(['ACME-7 Fix']);
  });
});

describe('the service’s runs', () => {
  it('keeps the last list and shows no error when the service has no work records', async () => {
    shell.answer('api_get', () => [{ id: 1, status: 'running' }]);
    const e = engine();
    await e.refreshRemote();
    shell.answer('api_get', () => {
      throw { kind: 'http', status: 404, message: 'Not found.' };
    });
    await e.refreshRemote();
    expect(shown.remote).toEqual([[{ id: 1, status: 'running' }]]);
    expect(shown.remoteError).toEqual(['', '']);
    shell.answer('api_get', () => {
      throw { kind: 'http', status: 500, message: 'Server error.' };
    });
    await e.refreshRemote();
    expect(shown.remoteError.at(-1)).not.toBe('');
    expect(shown.remote).toHaveLength(1);
  });

  function cancelledOnTheService(): WorkEngine {
    const recorded = { ...running, window: 'w1', server_id: 5, server_conversation: running.conversation };
    const other = { ...running, task_id: 8, conversation: 'c8', server_id: 6, server_conversation: 'c8' };
    shell.answer('api_get', ({ path, query }) => {
      if (query.some(([name]: string[]) => name === 'status')) return [];
      if (query.some(([name, value]: string[]) => name === 'task' && value === '8')) throw { kind: 'network', status: 0, message: 'gone' };
      return path === '/api/work/' ? [{ id: 5, status: 'cancelled', summary: 'stop' }] : [];
    });
    shell.answer('tkh_request', () => ({}));
    shell.answer('work_save', ({ session }) => [session]);
    shell.answer('work_queue', () => ({ sent: 1, waiting: 0, dropped: 0, owed: 0 }));
    const e = engine();
    e.setTkh(connected);
    e.takeSessions([other, recorded]);
    return e;
  }

  it('ends a session whose record was cancelled on the service, asking TKH to cancel it until TKH answers', async () => {
    await cancelledOnTheService().refreshRemote();
    // With no word from TKH of the conversation, its turns are read first: the person may have written since.
    await vi.waitFor(() =>
      expect(calls('tkh_request')).toEqual([
        { method: 'agent.open', params: { w: 'w1', conversation: 'c1' } },
        { method: 'agent.cancel', params: { w: 'w1', conversation: 'c1' } },
      ]),
    );
    await vi.waitFor(() => expect(calls('work_save')).toHaveLength(2));
    expect(calls('work_save').map((a) => [a.session.task_id, a.session.status, a.session.error, a.session.cancel_owed])).toEqual([
      [7, 'cancelled', 'Cancelled in Brindlewick: stop', 'c1'],
      [7, 'cancelled', 'Cancelled in Brindlewick: stop', null],
    ]);
  });

  it.each([
    ['TKH no longer knows the conversation', { kind: 'unknown', message: 'unknown: no conversation c1' }, null],
    ['TKH knows no such window and cannot list its windows', { kind: 'unknown', message: 'No such window.' }, 'c1'],
    ['TKH fails otherwise', { kind: 'timeout', message: 'TKH did not answer agent.cancel within 10 s' }, 'c1'],
  ])('owes a stop TKH refused because %s only while TKH may still know the conversation', async (_, refusal, owed) => {
    shell.answer('tkh_request', ({ method }) => {
      if (method === 'projects.list') throw { kind: 'disconnected', message: 'TKH is not connected' };
      throw refusal;
    });
    shell.answer('work_save', ({ session }) => [session]);
    const e = engine();
    e.setTkh(connected);
    e.takeSessions([{ ...running, status: 'cancelled', window: 'w1', cancel_owed: 'c1', last_turn: 1 }]);
    await e.settleCancel(7, true);
    await vi.waitFor(() => expect(calls('tkh_request').map((call) => call.method)).toEqual(['agent.cancel', ...(refusal.kind === 'unknown' ? ['projects.list'] : [])]));
    // The fakes answer within the microtasks that run before a timer's turn: the refusal is decided by then.
    await new Promise((resolve) => setTimeout(resolve, 0));
    await e.inTurn('c1', async () => {});
    expect(e.sessionFor(7)?.cancel_owed).toBe(owed);
  });

  it('leaves a new run alone while the only record it knows is the cancelled one of the ticket’s earlier run', async () => {
    const e = cancelledOnTheService();
    e.takeSessions([{ ...running, conversation: 'c2', window: 'w1', server_id: 5, server_conversation: 'c1' }]);
    await e.refreshRemote();
    expect(calls('work_save')).toEqual([]);
    expect(calls('tkh_request')).toEqual([]);
  });

  it('asks TKH to cancel nothing when the store refuses that session’s cancel', async () => {
    const e = cancelledOnTheService();
    shell.answer('work_save', () => {
      throw { kind: 'app', status: 0, message: 'disk full' };
    });
    const stored = e.sessions;
    shell.answer('work_list', () => stored);
    await e.refreshRemote();
    expect(calls('work_save')).toHaveLength(1);
    expect(calls('tkh_request')).toEqual([]);
  });

  it('keeps that session cancelled when TKH tells the stop before it answers the cancel', async () => {
    const e = cancelledOnTheService();
    shell.answer('tkh_request', () =>
      handleTkhEvent(e, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'stopped' } } }).then(() => ({})),
    );
    await e.refreshRemote();
    expect(calls('work_save').map((a) => [a.session.task_id, a.session.status])).toEqual([[7, 'cancelled']]);
    expect(shown.toasts).toEqual([]);
  });
});

describe('the desk’s folders', () => {
  it('offers remembered folders, TKH’s projects and checkouts named like a project, with their remotes', async () => {
    world = {
      ...world,
      settings: { codebases: { 'acme/7': ['/code/shop'], 'other/2': ['/elsewhere'] } },
      projects: [project(7, 'Web Shop')],
    };
    shell.answer('tkh_recent_projects', () => [{ name: 'Shop', path: '/code/shop' }, { name: 'Tools', path: '/code/tools' }]);
    shell.answer('folder_checkouts', ({ path }) => (path === '/code/tools' ? ['/code/tools/web-shop', '/code/tools/misc'] : []));
    shell.answer('folder_remote', ({ path }) => {
      if (path === '/code/tools') throw { kind: 'app', message: 'no git' };
      return { is_git: true, url: null, normalized: `acme/${path.split('/').at(-1)}` };
    });
    shell.answer('desk_set_folders', () => null);
    await engine().announceFolders();
    expect(calls('desk_set_folders')).toEqual([
      {
        folders: [
          { name: 'shop', path: '/code/shop', remote: 'acme/shop', projects: [7] },
          { name: 'web-shop', path: '/code/tools/web-shop', remote: 'acme/web-shop', projects: [] },
        ],
      },
    ]);
    expect(calls('folder_remote').map((a) => a.path)).not.toContain('/elsewhere');
  });

  it('asks a connected TKH for its projects', async () => {
    shell.answer('tkh_request', ({ method }) => (method === 'projects.list' ? { projects: [{ name: 'App', path: '/a' }, { name: 'x' }] } : null));
    shell.answer('folder_checkouts', () => []);
    shell.answer('folder_remote', () => ({ is_git: false, url: null, normalized: null }));
    const e = engine();
    e.tkh = { status: 'connected' } as never;
    expect(await e.deskFolderList()).toEqual([{ name: 'App', path: '/a', remote: '', projects: [] }]);
    expect(e.lastFolders).toHaveLength(1);
    expect(calls('tkh_recent_projects')).toEqual([]);
  });
});

describe('reading a conversation', () => {
  const brief = { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] };
  const reads = () => calls('tkh_request').filter((args) => args.method === 'agent.open');

  beforeEach(() => shell.answer('tkh_request', () => ({ turns: [brief] })));

  it('serves a read asked before TKH listed the conversation until TKH says something of it', async () => {
    const e = engine();
    await e.readConversation('w1', 'c1');
    await e.readConversation('w1', 'c1');
    expect(reads()).toHaveLength(1);
    e.heard.gaveRow({ id: 'c1', status: 'busy', turns: 2 });
    await e.readConversation('w1', 'c1');
    expect(reads()).toHaveLength(2);
  });

  it('reads anew once TKH told a turn, and serves that read though the turn is handled after it', async () => {
    const e = engine();
    await e.readConversation('w1', 'c1');
    const answer = { role: 'agent', blocks: [{ kind: 'text', text: 'Done.' }], stopReason: 'end_turn' };
    shell.answer('tkh_request', () => ({ turns: [brief, answer] }));
    void handleTkhEvent(e, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: answer, w: 'w1' } });
    expect(await e.readConversation('w1', 'c1')).toEqual([brief, answer]);
    await e.readConversation('w1', 'c1');
    expect(reads()).toHaveLength(2);
  });

  it('reads whole at most twice on a connection, a read still out counting and a failed one not', async () => {
    const e = engine();
    const answers: { resolve: (reply: unknown) => void; reject: (error: unknown) => void }[] = [];
    shell.answer('tkh_request', () => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    // TKH's row flickers busy and idle while each read is out: each asks TKH anew.
    e.heard.gaveRow({ id: 'c1', status: 'busy', turns: 1 });
    const first = e.readConversation('w1', 'c1');
    e.heard.gaveRow({ id: 'c1', status: 'idle', turns: 1 });
    const second = e.readConversation('w1', 'c1');
    e.heard.gaveRow({ id: 'c1', status: 'busy', turns: 1 });
    const third = e.readConversation('w1', 'c1');
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0].reject({ kind: 'timeout', message: 'TKH did not answer in time.' });
    await expect(first).rejects.toMatchObject({ kind: 'timeout' });
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1].resolve({ turns: [brief] });
    expect(await second).toEqual([brief]);
    expect(await third).toEqual([brief]);
    expect(reads()).toHaveLength(2);
    // The failed read left room for one more; past it, TKH's events fill what the reads lacked.
    e.heard.gaveRow({ id: 'c1', status: 'busy', turns: 2 });
    const fourth = e.readConversation('w1', 'c1');
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    answers[2].resolve({ turns: [brief] });
    expect(await fourth).toEqual([brief]);
    e.heard.gaveRow({ id: 'c1', status: 'idle', turns: 2 });
    expect(await e.readConversation('w1', 'c1')).toEqual([brief]);
    expect(reads()).toHaveLength(3);
  });

  it('keeps what TKH gave until TKH goes away', async () => {
    const e = engine();
    e.setTkh(connected);
    e.heard.gaveRow({ id: 'c1', status: 'idle', turns: 1 });
    await e.readConversation('w1', 'c1');
    e.setTkh(connected);
    await e.readConversation('w1', 'c1');
    expect(reads()).toHaveLength(1);
    e.setTkh({ ...connected, status: 'disconnected' });
    e.setTkh(connected);
    await e.readConversation('w1', 'c1');
    expect(reads()).toHaveLength(2);
  });
});

describe('the steps of a conversation', () => {
  it('run one at a time in the order given, each after a failed one too, while another conversation’s never wait', async () => {
    const e = engine();
    const ran: string[] = [];
    let release = () => {};
    const slow = e.inTurn('c1', () => new Promise<void>((resolve) => (release = resolve)).then(() => void ran.push('c1 slow')));
    const failing = e.inTurn('c1', async () => {
      ran.push('c1 fails');
      throw new Error('refused');
    });
    const next = e.inTurn('c1', async () => void ran.push('c1 next'));
    await e.inTurn('c2', async () => void ran.push('c2'));
    expect(ran).toEqual(['c2']);
    release();
    await slow;
    await expect(failing).rejects.toThrow('refused');
    await next;
    expect(ran).toEqual(['c2', 'c1 slow', 'c1 fails', 'c1 next']);
    // Drained, the conversation's next step starts at once.
    await e.inTurn('c1', async () => void ran.push('c1 later'));
    expect(ran.at(-1)).toBe('c1 later');
  });
});
