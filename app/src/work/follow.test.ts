import { beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { deferred } from '../test/async';
import { installFakeShell } from '../test/fakeShell';
import { connected, engineInbox, flowWorld, outcomeText, workTicket } from '../test/workEngine';
import { cancelWork, finishRun, focusTkh, loadTranscript, openInTkh } from './finish';
import { handleTkhEvent, reconcile } from './follow';
import { setOwnerPresence } from './autopilot';
import { finishedLine, isoAt, resumedSession, type Turn } from './sessions';
import { startWork } from './start';

let w: ReturnType<typeof flowWorld>;
beforeEach(async () => {
  w = flowWorld(installFakeShell());
  await startWork(w.engine, workTicket);
  w.queued.length = 0;
});

const finalTurn = { role: 'agent', blocks: [{ kind: 'text', text: 'Finished.' }], stopReason: 'end_turn' };
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Finishes the run from the last turn its session shows. */
const finishLast = () => finishRun(w.engine, w.native()[0], { turn: w.native()[0].last_turn ?? 0 });

async function finishes() {
  for (let i = 0; i < 20; i++) await settle();
}

/** The titles of the system notifications shown from now on. */
function systemNotifications(): string[] {
  const made: string[] = [];
  vi.stubGlobal(
    'Notification',
    class {
      static permission = 'granted';
      constructor(title: string) {
        made.push(title);
      }
    },
  );
  return made;
}

describe('following a run', () => {
  it('turns a busy row with a pending permission into waiting, with a needs-you toast and status write', async () => {
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', waiting: 1 } } });
    expect(w.native()[0].status).toBe('waiting');
    expect(w.shown.toasts.map((t) => t.kind)).toEqual(['needs-you']);
    expect(w.queued.map((q) => [q.label, q.body.status])).toEqual([['work status', 'waiting']]);
  });

  it('raises no toast for a run whose open transcript says it already; the system notification still comes', async () => {
    const made = systemNotifications();
    w.world.transcriptTask = workTicket.id;
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', waiting: 1 } } });
    await settle();
    vi.unstubAllGlobals();
    expect(w.native()[0].status).toBe('waiting');
    expect(w.shown.toasts).toEqual([]);
    expect(made).toHaveLength(1);
  });

  it.each([
    ['the final turn after the idle status', ['status', 'turn']],
    ['the idle status after the final turn', ['turn', 'status']],
  ])('finishes once with %s', async (_name, order) => {
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    const events = {
      status: { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle' } } },
      turn: { method: 'agent.turn', payload: { conversation: 'c1', index: '1', turn: finalTurn } },
    };
    for (const name of order) await handleTkhEvent(w.engine, events[name as 'status' | 'turn']);
    await handleTkhEvent(w.engine, events.status);
    await finishes();
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Done', 'work status']);
    expect(w.queued[0].body.body).toMatch(/^via TKH · Veldra\n\n\*\*Done\*\* ✓ · moved to Done/);
    expect(w.queued[2].body).toEqual({ status: 'done', summary: 'Login works.' });
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: 'Done', summary: 'Login works.' });
    expect(w.shown.toasts.at(-1)).toMatchObject({ kind: 'finished', body: expect.stringMatching(/^Done in /) });
  });

  it('ignores a turn whose index is no integer', async () => {
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: '1.5', turn: finalTurn } });
    expect(w.shown.transcripts.c1).toHaveLength(1);
    expect(w.native()[0].last_turn).toBeNull();
  });

  it('keeps a turn that came after a gap at its index, with no empty entries for the turns between', async () => {
    const turns = [3, 4].map((n) => ({ role: 'agent', blocks: [{ kind: 'text', text: `Step ${n}.` }] }));
    for (const [n, turn] of turns.entries()) {
      await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: n + 3, turn } });
    }
    expect(Object.keys(w.shown.transcripts.c1)).toEqual(['0', '3', '4']);
    expect(w.shown.transcripts.c1.slice(3)).toEqual(turns);
  });

  it('reads the conversation again for a turn far past its known turns, keeping those before and after', async () => {
    const step = (n: number) => ({ role: 'agent', blocks: [{ kind: 'text', text: `Step ${n}.` }] });
    const turnEvent = (index: number, turn: object) => ({ method: 'agent.turn', payload: { conversation: 'c1', index, turn } });
    const brief = w.shown.transcripts.c1[0];
    const reads = vi.fn(() => ({ turns: [brief, step(1), step(2)] }));
    w.tkh['agent.open'] = reads;
    await handleTkhEvent(w.engine, turnEvent(1, step(1)));
    await handleTkhEvent(w.engine, turnEvent(99_999_999, step(2)));
    expect(reads).toHaveBeenCalledTimes(1);
    expect(w.shown.transcripts.c1).toEqual([brief, step(1), step(2)]);
    expect(w.native()[0].last_turn).toBe(1);
    await handleTkhEvent(w.engine, turnEvent(3, step(3)));
    expect(w.shown.transcripts.c1).toEqual([brief, step(1), step(2), step(3)]);
  });

  it('keeps the turns that came while the transcript was read from TKH', async () => {
    const step = (n: number) => ({ role: 'agent', blocks: [{ kind: 'text', text: `Step ${n}.` }] });
    let answer: (reply: unknown) => void = () => {};
    w.tkh['agent.open'] = () => new Promise((resolve) => (answer = resolve));
    const reading = loadTranscript(w.engine, w.native()[0]);
    await settle();
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: step(2) } });
    answer({ turns: [{ role: 'user', blocks: [] }, step(1)] });
    await reading;
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 3, turn: step(3) } });
    expect(w.shown.transcripts.c1).toEqual([{ role: 'user', blocks: [] }, step(1), step(2), step(3)]);
  });

  it('pauses a live session whose conversation TKH closed, saying so, and leaves a finished one alone', async () => {
    await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
    expect(w.native()[0]).toMatchObject({ status: 'paused', error: 'The conversation was closed in TKH.' });
    await cancelWork(w.engine, w.native()[0]);
    const saves = w.shell.calls.filter((c) => c.cmd === 'work_save').length;
    await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
    expect(w.shell.calls.filter((c) => c.cmd === 'work_save')).toHaveLength(saves);
  });
});

describe('reconciling after a connection', () => {
  it('finishes once a run that ended while TKH was away', async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn] });
    w.tkh['agent.export'] = () => ({ text: outcomeText('needs_you') });
    await reconcile(w.engine);
    await finishes();
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('done');
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 1 }]);
  });

  it('finishes a run whose agent went on while nobody listened from its last turn, and shows that turn', async () => {
    const step = (n: number) => ({ role: 'agent', blocks: [{ kind: 'text', text: `Step ${n}: reading the code.` }], stopReason: 'tool_use' });
    const final = { role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }], stopReason: 'end_turn' };
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: step(1) } });
    const turns = [{ role: 'user', blocks: [] }, step(1), step(2), final];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    w.tkh['agent.export'] = ({ turn }) => ({ text: (turns[turn as number].blocks[0] as { text: string }).text });
    await reconcile(w.engine);
    await finishes();
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 3 }]);
    const comments = w.queued.filter((q) => q.label === 'outcome comment');
    expect(comments).toHaveLength(1);
    expect(comments[0].body.body).toMatch(/^via TKH · Veldra\n\n\*\*Done\*\* ✓ · moved to Done\n\nLogin works\./);
    expect(w.queued.find((q) => q.label === 'work status')?.body).toEqual({ status: 'done', summary: 'Login works.' });
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: 'Done', last_turn: 3, preview: 'All fixed.' });
  });

  it.each([
    ['one after the other', async () => {
      await reconcile(w.engine);
      await reconcile(w.engine);
    }],
    ['the second made while the first reads the lists', () => Promise.all([reconcile(w.engine), reconcile(w.engine)])],
  ])('cancels a session whose conversation was deleted in TKH, with one comment over two connections, %s', async (_, connect) => {
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await connect();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.' });
    expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
    expect(w.queued[1].body.body).toBe('via TKH · Veldra\n\nWork on this ticket was cancelled: its conversation was deleted in TKH.');
  });

  it.each([
    ['its agent stopped at a cancel', { conversations: [{ id: 'c1', status: 'idle', turns: 2 }] }, {}],
    ['its conversation deleted in TKH', { conversations: [] }, { error: 'The conversation was deleted in TKH.' }],
  ])('ends a run once saving works when the store refused the end a connection found, %s', async (_name, listed, ended) => {
    const stopped = { role: 'agent', blocks: [{ kind: 'text', text: 'Stopped in the middle of step two.' }], stopReason: 'cancelled' };
    w.tkh['agent.conversations'] = () => listed;
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, stopped] });
    w.disk.refuses = (session) => session.status === 'cancelled';
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('running');
    // No connection comes again: the timer's look at what is owed ends it.
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', ...ended });
  });

  it('finishes a run TKH no longer lists open once a later look gives the closed list that failed at the connection', async () => {
    let closedListFails = true;
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => {
      if (closedListFails) throw { kind: 'timeout', message: 'TKH did not answer agent.closedList within 10 s' };
      return { conversations: [{ id: 'c1' }] };
    };
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn] });
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('paused');
    closedListFails = false;
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('cancels a session whose conversation was deleted in TKH at the next look of the timer, when TKH did not give its closed list at the connection', async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer agent.closedList within 10 s' };
    };
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('paused');
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.' });
  });

  it('finishes once a run that ends while its lists are read, and never sets it back to running', async () => {
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn] });
    let ended = false;
    w.tkh['agent.conversations'] = async () => {
      if (!ended) {
        ended = true;
        w.clock.at += 1000;
        await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle' } } });
        await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: finalTurn } });
        await finishes();
      }
      return { conversations: [{ id: 'c1', status: 'idle' }] };
    };
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('done');
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    expect(w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status)).toEqual(['done']);
  });

  it('finishes a run whose idle came between the list request and its answer, over the older busy row listed', async () => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40 });
    w.queued.length = 0;
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    let readable: () => void = () => {};
    const held = new Promise<void>((resolve) => (readable = resolve));
    w.tkh['agent.open'] = async () => {
      await held;
      return { turns: [{ role: 'user', blocks: [] }, finalTurn] };
    };
    let idling = Promise.resolve();
    w.tkh['agent.conversations'] = async () => {
      idling = handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
      await settle();
      return { conversations: [{ id: 'c1', status: 'busy', turns: 2 }] };
    };
    const reconciling = reconcile(w.engine);
    await finishes();
    readable();
    await Promise.all([reconciling, idling]);
    await finishes();
    expect(w.engine.heard.row('c1')?.status).toBe('idle');
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 1, summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    expect(w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status)).toEqual(['done']);
  });

  describe('a conversation closed in TKH', () => {
    const brief = { role: 'user', blocks: [] };
    const working = { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the code.' }], stopReason: 'tool_use' };
    const typed = { role: 'user', blocks: [{ kind: 'text', text: 'Also check the phone layout.' }] };
    const closedInTkh = async () => {
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
      await reconcile(w.engine);
      await finishes();
    };

    beforeEach(async () => {
      await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: 'c1' });
      w.queued.length = 0;
    });

    it('is read and the run finished from its last turn when that turn ended it', async () => {
      w.tkh['agent.open'] = () => ({ turns: [brief, working, finalTurn] });
      w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
      await closedInTkh();
      await closedInTkh();
      expect(w.native()[0]).toMatchObject({ status: 'done', error: null, last_turn: 2, moved_to: 'Done', summary: 'Login works.' });
      expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 2 }]);
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
      expect(w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status)).toEqual(['done']);
      const turnPuts = w.shell.calls.filter((c) => c.cmd === 'api_write' && /^\/api\/work\/40\/turns\//.test(c.args.path));
      expect(turnPuts.map((c) => c.args.path)).toEqual(['/api/work/40/turns/0/', '/api/work/40/turns/1/', '/api/work/40/turns/2/']);
    });

    it('finishes the run from its last turn when TKH tells it closed once that turn ended it', async () => {
      w.tkh['agent.open'] = () => ({ turns: [brief, working, finalTurn] });
      w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
      await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 2, summary: 'Login works.' });
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    });

    it('ends the run as deleted when TKH told it closed and no longer knows it, asking TKH no more', async () => {
      w.tkh['agent.open'] = () => Promise.reject({ kind: 'unknown', message: 'no such conversation' });
      await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
      await finishes();
      const reads = w.asked('agent.open').length;
      await w.engine.retryOwed();
      await w.engine.retryOwed();
      await finishes();
      expect(w.asked('agent.open')).toHaveLength(reads);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.' });
      expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(1);
    });

    it('finishes by the 30 s timer, with no new connection, a run TKH told closed whose read it failed', async () => {
      let reads = 0;
      w.tkh['agent.open'] = () => (reads++ === 0 ? Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' }) : { turns: [brief, working, finalTurn] });
      w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
      const lists = w.asked('projects.list').length;
      await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'paused', error: 'The conversation was closed in TKH.' });
      w.clock.at += 30_000;
      await w.engine.retryOwed();
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 2, summary: 'Login works.' });
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
      expect(w.asked('projects.list')).toHaveLength(lists);
    });

    const told = async () => {
      await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
      await finishes();
    };
    const paused = { status: 'paused', error: 'The conversation was closed in TKH.' };
    const readAs: [string, () => unknown, object, number, number][] = [
      ['its last turn ended the run', () => ({ turns: [brief, working, finalTurn] }), { status: 'done', last_turn: 2, summary: 'Login works.' }, 1, 0],
      ['its last turn is no end of the agent’s', () => ({ turns: [brief, working, typed] }), paused, 0, 0],
      ['TKH no longer knows it', () => Promise.reject({ kind: 'unknown', message: 'no such conversation' }), { status: 'cancelled', error: 'The conversation was deleted in TKH.' }, 0, 1],
      ['TKH fails its read otherwise', () => Promise.reject({ kind: 'app', message: 'The read failed.' }), paused, 0, 0],
    ];
    it.each(
      readAs.flatMap(([name, ...rest]) => [
        [name, 'TKH tells it closed', told, ...rest] as const,
        [name, 'a connection finds it closed', closedInTkh, ...rest] as const,
      ]),
    )('decides its last turn alike when %s, whether %s', async (_name, _how, close, read, stands, outcomes, cancels) => {
      w.tkh['agent.open'] = read;
      w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
      await close();
      await w.engine.retryOwed();
      await finishes();
      expect(w.native()[0]).toMatchObject(stands);
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(outcomes);
      expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(cancels);
    });

    it('is looked for again by the timer when TKH, which lists it no longer open, did not give its closed list', async () => {
      w.tkh['agent.open'] = () => ({ turns: [brief, working, finalTurn] });
      w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      w.tkh['agent.closedList'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer in time.' });
      await reconcile(w.engine);
      await finishes();
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toEqual([]);
      w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
      await w.engine.retryOwed();
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
      expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    });

    it('is taken as closed, not deleted, when TKH closed it between the first reads of the lists', async () => {
      w.tkh['agent.open'] = () => ({ turns: [brief, working, typed] });
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      let closedLists = 0;
      w.tkh['agent.closedList'] = () => ({ conversations: closedLists++ === 0 ? [] : [{ id: 'c1' }] });
      await reconcile(w.engine);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'paused', error: 'The conversation was closed in TKH.' });
      expect(w.queued).toEqual([]);
    });

    it.each([
      ['its last turn is no end of the agent’s', () => ({ turns: [brief, working, typed] })],
      ['it cannot be read', () => Promise.reject({ kind: 'failed', message: 'gone' })],
    ])('leaves the run saying so when %s, to be cancelled, or taken up when it is reopened', async (_name, read) => {
      w.tkh['agent.open'] = read;
      await closedInTkh();
      expect(w.native()[0]).toMatchObject({ status: 'paused', error: 'The conversation was closed in TKH.' });
      expect(w.asked('agent.export')).toEqual([]);
      expect(w.queued).toEqual([]);

      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy' } } });
      expect(w.native()[0]).toMatchObject({ status: 'running', error: null });
      await closedInTkh();
      await cancelWork(w.engine, w.native()[0]);
      expect(w.native()[0].status).toBe('cancelled');
      expect(w.queued.map((q) => [q.label, q.body.status])).toEqual([
        ['work status', 'running'],
        ['work status', 'cancelled'],
        ['cancel comment', undefined],
      ]);
    });
  });

  it('reconciles every session when one of them cannot be opened in TKH', async () => {
    // The session of c2 comes first, so its failure would come before c1's step.
    const first = w.native()[0];
    await w.engine.saveSession({ ...first, server_id: 5, server_conversation: first.conversation });
    await w.engine.saveSession({ ...first, task_id: 8, key: 'ACME-8', conversation: 'c2', server_id: 6, server_conversation: 'c2' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'idle' }, { id: 'c1', status: 'dormant' }] });
    w.tkh['agent.open'] = ({ conversation }) => {
      if (conversation === 'c2') throw { kind: 'failed', message: 'TKH could not open it' };
      return { turns: [] };
    };
    await reconcile(w.engine);
    expect(w.native().map((s) => [s.conversation, s.status])).toEqual([
      ['c1', 'paused'],
      ['c2', 'running'],
    ]);
    expect(new Set(w.asked('agent.open').map((p) => p.conversation))).toEqual(new Set(['c1', 'c2']));
  });

  it('uploads no turns of a run whose session carries only the record of the ticket’s earlier run', async () => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 5, server_conversation: 'c0' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy' }] });
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] }] });
    await reconcile(w.engine);
    expect(w.native()[0].status).toBe('running');
    expect(w.shell.calls.filter((c) => c.cmd === 'api_write')).toEqual([]);
  });

  it('pauses quietly a session whose conversation went dormant', async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'dormant' }] });
    await reconcile(w.engine);
    expect(w.native()[0].status).toBe('paused');
    expect(w.shown.toasts).toEqual([]);
  });
});

describe('an idle status that finds the page without the last turn', () => {
  const brief = { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] };
  const final = { role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }], stopReason: 'end_turn' };
  const idle = (fields: object = {}, w?: string) => ({
    method: 'agent.status',
    payload: { conversation: { id: 'c1', status: 'idle', ...fields }, ...(w ? { w } : {}) },
  });
  const personTurn = { role: 'user', blocks: [{ kind: 'text', text: 'Also check the phone layout.' }] };

  beforeEach(async () => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: w.native()[0].conversation });
    w.queued.length = 0;
    w.tkh['agent.export'] = ({ turn }) => ({ text: turn === 3 ? outcomeText('done', ['npm test passed']) : 'Working.' });
  });

  const heldUserTurn = () => handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: personTurn } });
  const reconnectWith = (status: string) => async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status, turns: 4 }] });
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
    await reconcile(w.engine);
  };

  it.each([
    ['saw no turn, the agent having written its end while the application was closed', 'running', {}, async () => {}],
    ['holds an earlier turn, and TKH counts turns past it', 'running', { turns: 4 }, heldUserTurn],
    [
      'holds an earlier turn, and the session caught up past it when TKH came back after a restart',
      'running',
      {},
      async () => {
        await heldUserTurn();
        await reconnectWith('busy')();
      },
    ],
    ['shows the run paused, its conversation dormant until its folder is opened in TKH', 'paused', { turns: 4 }, reconnectWith('dormant')],
  ])('finishes once from TKH’s last turn when the page %s', async (_name, before, row, setUp) => {
    w.tkh['agent.open'] = () => ({ turns: [brief, personTurn, { ...personTurn, role: 'agent', stopReason: 'tool_use' }, final] });
    await setUp();
    expect(w.native()[0].status).toBe(before);
    await Promise.all([handleTkhEvent(w.engine, idle(row, 'w2')), handleTkhEvent(w.engine, idle(row, 'w2'))]);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', window: 'w2', moved_to: 'Done', last_turn: 3, summary: 'Login works.' });
    expect(w.asked('agent.export')).toContainEqual({ w: 'w2', conversation: 'c1', turn: 3 });
    expect(w.shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path === '/api/work/40/turns/3/')).toHaveLength(1);

    // The same end told again, by its turn and by TKH, finishes nothing more.
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 3, turn: final } });
    await handleTkhEvent(w.engine, idle(row));
    await finishes();
    const comments = w.queued.filter((q) => q.label === 'outcome comment');
    expect(comments).toHaveLength(1);
    expect(comments[0].body.body).toMatch(/^via TKH · Veldra\n\n\*\*Done\*\* ✓ · moved to Done\n\nLogin works\./);
    expect(w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status)).toEqual(['done']);
    expect(w.shown.toasts.filter((t) => t.kind === 'finished')).toHaveLength(1);
  });

  it('reads the conversation again when it could not be read at the idle, and finishes once', async () => {
    let failures = 2;
    w.tkh['agent.open'] = () =>
      failures-- > 0 ? Promise.reject({ kind: 'failed', message: 'TKH is busy' }) : { turns: [brief, personTurn, { ...personTurn, role: 'agent', stopReason: 'tool_use' }, final] };
    await handleTkhEvent(w.engine, idle({ turns: 4 }));
    await finishes();
    expect(w.native()[0].status).toBe('running');
    await w.engine.retryOwed();
    await finishes();
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 3, summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    expect(w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status)).toEqual(['done']);
  });

  it('reads the conversation again when it could not be read at the idle, though a list gave TKH’s row of it anew meanwhile', async () => {
    w.tkh['agent.open'] = () => Promise.reject({ kind: 'failed', message: 'TKH is busy' });
    await handleTkhEvent(w.engine, idle({ turns: 4 }));
    await finishes();
    // A list read for another run, as a start's, finds the conversation closed: its agent is idle.
    w.engine.heard.keepListed([{ id: 'c1', status: 'idle' }], w.engine.heard.rows());
    w.tkh['agent.open'] = () => ({ turns: [brief, personTurn, { ...personTurn, role: 'agent', stopReason: 'tool_use' }, final] });
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 3, summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('reads nothing again when TKH told a later status while the conversation could not be read', async () => {
    w.tkh['agent.open'] = () => Promise.reject({ kind: 'failed', message: 'TKH is busy' });
    await handleTkhEvent(w.engine, idle({ turns: 4 }));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 4 } } });
    await finishes();
    const reads = w.asked('agent.open').length;
    w.tkh['agent.open'] = () => ({ turns: [brief, personTurn, personTurn, final] });
    await w.engine.retryOwed();
    await finishes();
    expect(w.asked('agent.open')).toHaveLength(reads);
    expect(w.native()[0].status).toBe('running');
  });

  it('reads the conversation no more once TKH told every turn, when the person writes at once after the idle', async () => {
    const held = [brief];
    w.tkh['agent.open'] = () => ({ turns: [...held] });
    w.tkh['agent.export'] = ({ turn }) => ({ text: turn === 1 ? outcomeText('done') : outcomeText('needs_you') });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 1 }] });
    await reconcile(w.engine);
    await finishes();
    const reads = w.asked('agent.open').length;
    const ends = (status: string) => ({ role: 'agent', blocks: [{ kind: 'text', text: outcomeText(status) }], stopReason: 'end_turn' });
    for (const [index, turn, status] of [[1, ends('done'), 'idle'], [2, personTurn, 'busy'], [3, ends('needs_you'), 'idle']] as const) {
      held.push(turn);
      void handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index, turn } });
      void handleTkhEvent(w.engine, idle({ status, turns: held.length }));
    }
    await finishes();
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(2);
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 3, turns_owed: [] });
    expect(w.asked('agent.open')).toHaveLength(reads);
  });

  it('takes a paused run up again when TKH’s last turn is no end of the agent’s', async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'dormant' }] });
    await reconcile(w.engine);
    w.tkh['agent.open'] = () => ({ turns: [brief, personTurn] });
    await handleTkhEvent(w.engine, idle({ turns: 2 }));
    await finishes();
    expect(w.native()[0].status).toBe('running');
    expect(w.asked('agent.export')).toEqual([]);
  });

  it.each([
    ['busy with a question, the person having written', { status: 'busy', waiting: 1, turns: 5 }, 'waiting'],
    ['dormant', { status: 'dormant', turns: 4 }, 'done'],
  ])('applies a status that came while the conversation was read after the idle has finished the turn it told: %s', async (_name, later, status) => {
    await reconnectWith('dormant')();
    const noAnswer = () => {};
    let answer: (reply: unknown) => void = noAnswer;
    const turns = [brief, personTurn, personTurn, final];
    // The first read waits; TKH answers any later one at once.
    w.tkh['agent.open'] = () => (answer === noAnswer ? new Promise((resolve) => (answer = resolve)) : { turns });
    const idling = handleTkhEvent(w.engine, idle({ turns: 4 }));
    await settle();
    const telling = handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', ...later } } });
    answer({ turns });
    await Promise.all([idling, telling]);
    await finishes();
    expect(w.native()[0].status).toBe(status);
    expect(w.asked('agent.export')).toEqual([{ w: 'w1', conversation: 'c1', turn: 3 }]);
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });
});

describe('when a run ended that the page did not see end', () => {
  const startedAt = 1000;
  const endedAt = startedAt + 61_000;
  const final = (at: unknown): Turn => ({
    role: 'agent',
    blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }],
    stopReason: 'end_turn',
    at: at as string,
  });
  const byIdle = () => handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
  const byReconnection = async () => {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
    await reconcile(w.engine);
  };

  it.each([
    ['the idle status', byIdle],
    ['the reconnection', byReconnection],
  ])('ends it when the agent wrote its last turn, learnt from %s', async (_name, learn) => {
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, final(isoAt(endedAt))] });
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    w.clock.at = endedAt + 100_000;
    await learn();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', ended_at: isoAt(endedAt), last_event_at: isoAt(w.clock.at) });
    expect(finishedLine(w.native()[0], w.clock.at)).toMatch(/^Done in 1 min · /);
    expect(w.shown.toasts.filter((t) => t.kind === 'finished').map((t) => t.body)).toEqual([expect.stringMatching(/^Done in 1 min · /)]);
  });

  it.each([
    ['ends it as deleted, asking TKH no more, when TKH no longer knows the conversation', { kind: 'unknown', message: 'no such conversation' }, { status: 'cancelled', error: 'The conversation was deleted in TKH.' }, 1, 0],
    ['reads it again at the next owed look when TKH failed the read otherwise', { kind: 'app', message: 'The read failed.' }, { status: 'running' }, 0, 1],
  ])('%s, learnt from the idle status', async (_name, refusal, stands, cancelComments, readsAgain) => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40 });
    w.queued.length = 0;
    w.tkh['agent.open'] = () => Promise.reject(refusal);
    await byIdle();
    await finishes();
    const reads = w.asked('agent.open').length;
    await w.engine.retryOwed();
    await finishes();
    expect(w.asked('agent.open')).toHaveLength(reads + readsAgain);
    expect(w.native()[0]).toMatchObject(stands);
    expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(cancelComments);
  });

  it.each([
    ['no time', undefined],
    ['a time that cannot be read', 'yesterday'],
    ['a time before the run began', isoAt(startedAt - 1)],
    ['a time still to come', isoAt(endedAt + 100_001)],
  ])('ends it now when TKH tells %s for the last turn', async (_name, at) => {
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, final(at)] });
    w.clock.at = endedAt + 100_000;
    await byIdle();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', ended_at: isoAt(w.clock.at) });
  });

});

describe('finishing and run actions', () => {
  /** Finishes the run's last turn, the person clicking Cancel while TKH gives its text. */
  async function finishWithCancelWhileRead(text: string) {
    let clicked = Promise.resolve();
    w.tkh['agent.export'] = () => {
      clicked = cancelWork(w.engine, w.native()[0]);
      return { text };
    };
    await finishLast();
    await clicked;
    await finishes();
  }

  it('finishes a run whose conversation is closed in TKH while the finish runs, with no closed note', async () => {
    w.tkh['agent.export'] = () => {
      void handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
      return { text: outcomeText('done', ['npm test passed']) };
    };
    await finishLast();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', error: null, summary: 'Login works.' });
  });

  it.each([
    ['no stop of a run before is owed', null],
    ['the stop of a run before is still owed', 'c0'],
  ])('gives way to a Cancel clicked while it reads the text of a turn whose outcome is on record already, when %s', async (_, owedBefore) => {
    await w.engine.saveSession({ ...w.native()[0], last_turn: 1, finished_turn: 1, cancel_owed: owedBefore });
    await finishWithCancelWhileRead('Finished.');
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1' });
  });

  it.each([
    ['no stop of a run before is owed', null],
    ['the stop of a run before is still owed', 'c0'],
  ])('gives way to a Cancel clicked while it reads the outcome it would record, when %s', async (_, owedBefore) => {
    await w.engine.saveSession({ ...w.native()[0], cancel_owed: owedBefore });
    w.queued.length = 0;
    await finishWithCancelWhileRead(outcomeText('done', ['npm test passed']));
    expect(w.native()[0]).toMatchObject({ status: 'cancelled' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(0);
  });

  it('records the outcome it read when the store refuses a Cancel clicked while it read it', async () => {
    w.disk.answersLate = true;
    w.disk.refuses = (session) => session.status === 'cancelled';
    await finishWithCancelWhileRead(outcomeText('done', ['npm test passed']));
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('finishes without a summary when TKH cannot give the last message, moving the ticket to review', async () => {
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'failed', message: 'gone' });
    await finishLast();
    expect(w.world.setBanner).toHaveBeenCalledWith('ACME-7: the summary could not be read from TKH (gone). The ticket is marked done without it.');
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Review', 'work status']);
    expect(w.queued[0].body.body).toContain('(The agent finished without a summary.)');
  });

  it('owes the finish, commenting nothing, while TKH knows no window of the run’s id and cannot list its windows, as after it restarted', async () => {
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'unknown', message: 'No such window.' });
    w.tkh['projects.list'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer projects.list within 30 s' });
    await finishLast();
    expect(w.world.setBanner).not.toHaveBeenCalledWith(expect.stringContaining('could not be read from TKH'));
    expect(w.queued.map((q) => q.label)).toEqual([]);
    expect(w.native()[0].status).toBe('running');
  });

  it('files a spin-off as a ticket, or reuses an open one of that title', async () => {
    const spin = (title: string) => ({ title, description: 'd', why: 'w' });
    w.tkh['agent.export'] = () => ({
      text: ['```brindle-outcome', JSON.stringify({ status: 'done', result: 'r', spin_off: [spin('Old one'), spin('New one')] }), '```', ''].join('\n'),
    });
    w.service['/api/tickets/'] = [{ id: 30, key: 'ACME-30', title: 'Old one ', stage_category: 'todo' }];
    w.shell.answer('api_write', ({ path, body }) => (path === '/api/tickets/' ? { id: 31, key: 'ACME-31', title: body.title } : {}));
    await finishLast();
    const created = w.shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path === '/api/tickets/').map((c) => c.args.body);
    expect(created).toEqual([expect.objectContaining({ title: 'New one', program: 1, project: 3, stage: 10, priority: 2 })]);
    expect(w.queued[0].body.body).toContain('**Spun off**\n- ACME-30 Old one \n- ACME-31 New one');
  });

  const movedInto = (stage: number) => ({ method: 'PATCH', path: '/api/tickets/7/', body: { stage }, label: 'stage move', attempts: 2 });
  const owedRecord = { method: 'POST', path: '/api/tickets/7/work/', body: {}, label: 'work record', attempts: 2 };
  const unreachable = () => {
    throw { kind: 'network', status: 0, message: 'Brindlewick is unreachable: Connection refused' };
  };
  it.each([
    ['the service has it in Done, its move into progress still owed', 13, [owedRecord, movedInto(11)], true],
    ['the service has it in progress, the move of an earlier finish into Done still owed', 11, [movedInto(13), { method: 'PATCH', path: '/api/work/{session}/', body: { status: 'done' }, label: 'work status' }], false],
    ['the service has it in Done and no move is owed', 13, [owedRecord], false],
    ['the owed writes cannot be read, the service having it in Done', 13, [null, 'move', { method: 'PATCH', path: '/api/tickets/7/', body: [13] }], false],
    ['the service cannot be reached, its move into progress still owed', 'unreachable', [owedRecord, movedInto(11)], true],
    ['the service cannot be reached and no move is owed', 'unreachable', [owedRecord], false],
    ['the service cannot be reached, its move owed, no stages read in this page', 'unreachable, stages unread', [owedRecord, movedInto(11)], false],
  ])('moves a ticket from where the writes owed for it leave it: %s', async (_name, service, pending, moves) => {
    const readable = typeof service === 'number';
    if (readable) w.service['/api/tickets/7/'] = { ...workTicket, stage: service, stage_category: service === 13 ? 'done' : 'in_progress' };
    else w.shell.answer('api_get', unreachable);
    if (service === 'unreachable, stages unread') w.engine.stages.clear();
    w.engine.takeSessions([{ ...w.native()[0], pending_writes: pending }]);
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    await finishLast();
    expect(w.queued.map((q) => [q.label, q.body.stage])).toEqual([
      ['outcome comment', undefined],
      ...(moves ? [['move to Done', 13]] : []),
      ['work status', undefined],
    ]);
    expect((w.queued[0].body.body as string).split('\n')[2]).toBe(moves ? '**Done** ✓ · moved to Done' : '**Done** ✓');
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: readable || moves ? 'Done' : null });
    expect(vi.mocked(w.world.upsert).mock.calls.filter(([t]) => t.stage === 13)).toHaveLength(readable && moves ? 1 : 0);
  });

  it('waits for TKH that went away as the run ended, and finishes from what TKH holds once it is back', async () => {
    let away = true;
    w.tkh['agent.export'] = () => (away ? Promise.reject({ kind: 'disconnected', message: 'TKH closed the connection' }) : { text: outcomeText('done', ['npm test passed']) });
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: finalTurn } });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
    await finishes();
    expect(w.native()[0].status).toBe('running');
    expect([w.queued, vi.mocked(w.world.setBanner).mock.calls]).toEqual([[], []]);

    away = false;
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', moved_to: 'Done' });
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Done', 'work status']);
  });

  it('records a cancellation, cancels the run in TKH and records its comment', async () => {
    await cancelWork(w.engine, w.native()[0]);
    expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
    expect(w.queued.map((q) => [q.label, q.body])).toEqual([
      ['work status', { status: 'cancelled' }],
      ['cancel comment', { body: 'via TKH · Veldra\n\nWork on this ticket was cancelled.' }],
    ]);
  });

  it.each([
    ['finish', 'done', ['outcome comment', 'move to Done', 'work status']],
    ['cancel', 'cancelled', ['work status', 'cancel comment']],
  ])('saves a %s with all its writes in one record, while the service holds every answer', async (action, status, labels) => {
    const held = new Promise(() => {});
    w.shell.answer('work_queue', () => held);
    w.shell.answer('work_flush', () => held);
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    const started = w.shell.calls.length;
    void (action === 'finish' ? finishLast() : cancelWork(w.engine, w.native()[0]));
    await finishes();
    const calls = w.shell.calls.slice(started);
    // A cancel stores the person's ask first, and its end once TKH answers: neither brings a write.
    const saves = calls.filter((c) => c.cmd === 'work_save' && (c.args.writes ?? []).length > 0);
    expect(saves.map((c) => c.args.session.status)).toEqual([status]);
    expect(saves[0].args.writes.map((q: { label: string }) => q.label)).toEqual(labels);
    expect(w.native()[0].status).toBe(status);
    expect(calls.filter((c) => c.cmd === 'work_queue')).toEqual([]);
  });

  it('says nothing of a finish the store refuses, and finishes once a save holds again', async () => {
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    w.disk.refuses = (session) => session.status === 'done';
    await w.engine.saveSession({ ...w.native()[0], last_turn: 1 });
    await finishLast();
    expect(w.native()[0].status).toBe('running');
    expect(w.shown.toasts).toEqual([]);
    expect(w.queued).toEqual([]);
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([workTicket]);
    // Any save that holds brings the finish back, with no restart.
    w.disk.refuses = () => false;
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: finalTurn } });
    await finishes();
    expect(w.native()[0].status).toBe('done');
    expect(w.shown.toasts).toEqual([expect.objectContaining({ kind: 'finished', body: expect.stringMatching(/^Done in /) })]);
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Done', 'work status']);
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([expect.objectContaining({ id: 7, stage: 13 })]);
  });

  it('starts nothing over a run shown done by a finish the store has not answered yet, which it then refuses', async () => {
    const owedWhy = "its last run's outcome is not on the ticket yet. Try again once TKH gives it.";
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    await w.engine.saveSession({ ...w.native()[0], last_turn: 1 });
    w.disk.refuses = (session) => session.status === 'done';
    w.disk.answersLate = true;
    void finishLast();
    // The person sees the run done while the store has yet to answer its save, and starts again.
    const doneAsked = () => w.shell.calls.some((c) => c.cmd === 'work_save' && c.args.session.status === 'done');
    for (let i = 0; i < 200 && !doneAsked(); i++) await Promise.resolve();
    expect(w.engine.sessionFor(7)?.status).toBe('done');
    w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'busy' }] });
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: owedWhy, shown: true });
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await finishes();
    expect(w.queued.filter((q) => q.label === 'outcome comment').map((q) => q.body.body)).toEqual([expect.stringContaining('npm test passed')]);
    expect(await startWork(w.engine, workTicket)).toEqual({ ok: true });
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
  });

  it('finishes once a run whose refused finish TKH followed with a dormant status the store refused too', async () => {
    w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
    w.disk.refuses = () => true;
    await finishLast();
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'dormant' } } });
    expect(w.native()[0].status).toBe('running');
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await finishes();
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: 'Done', summary: 'Login works.' });
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Done', 'work status']);
    expect(w.shown.toasts.filter((t) => t.kind === 'finished')).toHaveLength(1);
  });

  it('says nothing of a failure from TKH the store refuses, and tells it once when a save holds again', async () => {
    const made = systemNotifications();
    const failed = { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'failed', error: 'The agent crashed.' } } };
    w.disk.refuses = (session) => session.status === 'failed';
    await handleTkhEvent(w.engine, failed);
    await finishes();
    expect(w.native()[0].status).toBe('running');
    expect([w.shown.toasts, made, w.queued]).toEqual([[], [], []]);
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await w.engine.retryOwed();
    await finishes();
    vi.unstubAllGlobals();
    expect(w.native()[0]).toMatchObject({ status: 'failed', error: 'The agent crashed.' });
    expect(w.shown.toasts).toEqual([expect.objectContaining({ kind: 'failed', body: 'The agent crashed.' })]);
    expect(made).toHaveLength(1);
    expect(w.queued.map((q) => [q.label, q.body.status])).toEqual([['work status', 'failed']]);
  });

  it('asks TKH to cancel nothing when the store refuses the cancel', async () => {
    w.disk.refuses = (session) => session.status === 'cancelled';
    await cancelWork(w.engine, w.native()[0]);
    expect(w.asked('agent.cancel')).toEqual([]);
    expect(w.native()[0].status).toBe('running');
    expect(w.queued).toEqual([]);
  });

  it('keeps a cancelled run cancelled when TKH tells the stop before it answers the cancel', async () => {
    w.tkh['agent.cancel'] = () =>
      handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'stopped' } } }).then(() => ({}));
    await cancelWork(w.engine, w.native()[0]);
    await finishes();
    expect(w.native()[0].status).toBe('cancelled');
    expect(w.queued.map((q) => [q.label, q.body.status])).toEqual([
      ['work status', 'cancelled'],
      ['cancel comment', undefined],
    ]);
    expect(w.shown.toasts).toEqual([]);
  });

  describe('a cancel and the events TKH tells while the store has not answered it', () => {
    const person = { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] };
    const personTurn = { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: person } };

    beforeEach(() => {
      w.disk.answersLate = true;
    });

    it('keeps the run live when the store refuses the cancel, whatever turn TKH told meanwhile', async () => {
      w.disk.refuses = (session) => session.status === 'cancelled';
      const cancelling = cancelWork(w.engine, w.native()[0]);
      void handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: { role: 'agent', blocks: [] } } });
      await cancelling;
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'running', last_turn: 1 });
      expect(w.asked('agent.cancel')).toEqual([]);
      expect(w.queued).toEqual([]);
    });

    it('keeps the run live when the store refuses a cancel made while a turn TKH told before it waited for a step', async () => {
      w.disk.refuses = (session) => session.status === 'cancelled';
      const step = deferred<void>();
      void w.engine.inTurn('c1', () => step.promise);
      const told = handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: { role: 'agent', blocks: [] } } });
      const cancelling = cancelWork(w.engine, w.native()[0]);
      step.resolve();
      await Promise.all([told, cancelling]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'running', last_turn: 1 });
      expect(w.asked('agent.cancel')).toEqual([]);
      expect(w.queued).toEqual([]);
    });

    it('stops no agent of a run the person took up again before TKH was asked to stop it', async () => {
      const cancelling = cancelWork(w.engine, w.native()[0]);
      void handleTkhEvent(w.engine, personTurn);
      await cancelling;
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'running', last_turn: 1 });
      expect(w.asked('agent.cancel')).toEqual([]);
      expect(w.queued.map((q) => [q.label, q.body.status])).toEqual([
        ['work status', 'cancelled'],
        ['cancel comment', undefined],
        ['work status', 'running'],
      ]);
    });
  });

  describe('a cancel stored until TKH says the agent stopped', () => {
    const away = () => w.engine.setTkh({ ...connected, status: 'disconnected' });
    const tkhAway = () => Promise.reject({ kind: 'disconnected', message: 'TKH is not connected.' });

    it('asks TKH again once it is back when the cancel was clicked while it was away, with nothing written meanwhile', async () => {
      away();
      w.tkh['agent.cancel'] = tkhAway;
      w.tkh['agent.conversations'] = tkhAway;
      await cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1' });
      w.tkh['agent.cancel'] = () => ({});
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 1 }] });
      w.engine.setTkh(connected);
      await reconcile(w.engine);
      await finishes();
      expect(w.asked('agent.cancel')).toEqual([{ w: 'w1', conversation: 'c1' }]);
      expect(w.native()[0].cancel_owed).toBe('c1');
      // TKH tells the stop: the cancel is done, and asked no more.
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: null });
      await w.engine.retryOwed();
      expect(w.asked('agent.cancel')).toHaveLength(1);
    });

    it('saves a cancel clicked while TKH is away at once, waiting for no answer of TKH', async () => {
      away();
      w.tkh['agent.conversations'] = () => new Promise(() => {});
      void cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1' });
      expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
    });

    it.each([
      ['still works', 'busy', 2, 'c1'],
      ['stopped since', 'idle', 1, null],
    ])('asks TKH after a reopening when the application quit before TKH answered only when its row says the agent %s', async (_says, status, cancels, owed) => {
      w.tkh['agent.cancel'] = () => new Promise(() => {});
      await cancelWork(w.engine, w.native()[0]);
      await w.reopen();
      w.tkh['agent.cancel'] = () => ({});
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status, turns: 1 }] });
      await reconcile(w.engine);
      await finishes();
      expect(w.asked('agent.cancel')).toHaveLength(cancels);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: owed });
      expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
    });

    it('stops the agent again when the person cancels once more after taking the stopped run up', async () => {
      const person = { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] };
      await cancelWork(w.engine, w.native()[0]);
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: null });
      await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: person } });
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 3 } } });
      await finishes();
      expect(w.native()[0].status).toBe('running');
      await cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.asked('agent.cancel')).toHaveLength(2);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1' });
    });

    it('ends the ask when TKH no longer knows the conversation', async () => {
      w.tkh['agent.cancel'] = () => Promise.reject({ kind: 'unknown', message: 'No such conversation.' });
      await cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: null });
    });
  });

  describe('a cancel and the person’s message TKH holds from before it', () => {
    const person = { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] };
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person, { ...finalTurn, stopReason: 'cancelled' }];

    /** The next connection finds the message and the agent's stop: the run stays cancelled. */
    async function staysCancelledAtConnection() {
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
      w.tkh['agent.open'] = () => ({ turns });
      await reconcile(w.engine);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 3 });
      expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
    }

    it('keeps the run cancelled when the message TKH counted at the cancel comes to light later, with no time', async () => {
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 3 } } });
      await cancelWork(w.engine, w.native()[0]);
      await staysCancelledAtConnection();
    });

    it('stops the agent when TKH gave the message in a read the run has not followed yet', async () => {
      w.tkh['agent.open'] = () => ({ turns: turns.slice(0, 3) });
      await w.engine.readConversation('w1', 'c1');
      await cancelWork(w.engine, w.native()[0]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
      expect(w.asked('agent.cancel')).toHaveLength(1);
    });

    it('stores the cancel at once while TKH has not answered how many turns it holds', async () => {
      w.engine.setTkh({ ...connected, status: 'disconnected' });
      w.engine.setTkh(connected);
      w.tkh['agent.conversations'] = () => new Promise(() => {});
      void cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', cancel_owed: 'c1' });
      expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
    });

    it('keeps the run cancelled when TKH had told none of its turns since it connected', async () => {
      w.engine.setTkh({ ...connected, status: 'disconnected' });
      w.engine.setTkh(connected);
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: 3 }] });
      await cancelWork(w.engine, w.native()[0]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
      await staysCancelledAtConnection();
    });

    it('stops no agent when TKH, back after the cancel was made while it was away, holds a message of the person the page never heard', async () => {
      w.engine.setTkh({ ...connected, status: 'disconnected' });
      w.tkh['agent.conversations'] = () => Promise.reject({ kind: 'disconnected', message: 'TKH is not connected.' });
      w.tkh['agent.open'] = () => ({ turns: turns.slice(0, 3) });
      // TKH comes back, its row counting the message, while the store takes the cancel.
      w.disk.refuses = (session) => {
        if (session.status !== 'cancelled') return false;
        w.engine.setTkh(connected);
        void handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 3 } } });
        return false;
      };
      await cancelWork(w.engine, w.native()[0]);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: null });
      expect(w.asked('agent.open')).toHaveLength(1);
      expect(w.asked('agent.cancel')).toEqual([]);
    });
  });

  it('says when TKH cannot be brought forward or the run opened', async () => {
    w.shell.answer('tkh_focus', () => {
      throw { kind: 'failed', message: 'no window' };
    });
    await focusTkh(w.engine, w.native()[0]);
    expect(w.world.setBanner).toHaveBeenCalledWith('TKH could not be brought forward. no window');
    await openInTkh(w.engine, w.native()[0]);
    expect(w.world.setBanner).toHaveBeenCalledWith('ACME-7 could not be opened in TKH. no window');
    expect(vi.isMockFunction(w.world.setBanner)).toBe(true);
  });
});

describe('a run taken up again in TKH after it ended', () => {
  const person = (at: number) => ({ role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }], at: isoAt(at) });
  const outcomeTurn = { role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }], stopReason: 'end_turn' };
  const turnEvent = (index: number, turn: object) => ({ method: 'agent.turn', payload: { conversation: 'c1', index, turn } });

  /** The run ended as `status` after its turns 0 and 1, its record 40 made. */
  async function endedAs(status: string) {
    await w.engine.saveSession({ ...w.native()[0], status, ended_at: isoAt(w.clock.at), error: status === 'done' ? null : 'It stopped.', last_turn: 1, server_id: 40, server_conversation: 'c1' });
    w.queued.length = 0;
    w.clock.at += 60_000;
    w.tkh['agent.export'] = ({ turn }) => ({ text: turn === 1 ? 'Finished.' : outcomeText('done', ['npm test passed']) });
  }

  const statusWrites = () => w.queued.filter((q) => q.label === 'work status').map((q) => q.body.status);

  it.each(['done', 'failed', 'cancelled'])('follows a %s run the person writes in again to its new outcome', async (status) => {
    await endedAs(status);
    // The old run's tail: the agent's own turn after the end brings nothing back.
    await handleTkhEvent(w.engine, turnEvent(2, { ...finalTurn, at: isoAt(w.clock.at - 1000) }));
    expect(w.native()[0].status).toBe(status);
    await handleTkhEvent(w.engine, turnEvent(3, person(w.clock.at)));
    expect(w.native()[0]).toMatchObject({ status: 'running', ended_at: null, error: null });
    await handleTkhEvent(w.engine, turnEvent(4, outcomeTurn));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 5 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 4 });
    expect(statusWrites()).toEqual(['running', 'done']);
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it.each(['done', 'failed', 'cancelled'])('finishes a %s run from the turns the person and its agent wrote while nobody listened', async (status) => {
    await endedAs(status);
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3, error: null, window: 'w1' });
    expect(statusWrites()).toEqual(['running', 'done']);
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    // The next connection finds nothing new.
    await reconcile(w.engine);
    await finishes();
    expect(statusWrites()).toEqual(['running', 'done']);
  });

  it('takes a cancelled run up at the person’s first turn past those never heard, once TKH gives them, not at a later one told while it could not', async () => {
    await endedAs('cancelled');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn, person(w.clock.at - 10_000), outcomeTurn];
    let reads = false;
    w.tkh['agent.open'] = () => {
      if (!reads) throw { kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' };
      return { turns };
    };
    await handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    await handleTkhEvent(w.engine, turnEvent(4, turns[4]));
    await finishes();
    reads = true;
    await handleTkhEvent(w.engine, turnEvent(5, outcomeTurn));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 6 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 5 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(2);
  });

  it.each(['done', 'cancelled'])('follows a %s run the person took up while TKH was away, once its agent writes after a turn never heard', async (status) => {
    await endedAs(status);
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['agent.open'] = () => ({ turns });
    await handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(statusWrites()).toEqual(['running', 'done']);
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  /** The agent's outcome that asks the person a question. */
  const asked = {
    role: 'agent',
    blocks: [{ kind: 'text', text: ['```brindle-outcome', JSON.stringify({ status: 'needs_you', result: 'Which login page?' }), '```', ''].join('\n') }],
    stopReason: 'end_turn',
  };

  it.each(['done', 'cancelled'])(
    'finishes each outcome the person answered among the turns never heard of a %s run taken up while TKH was away, as its last turn and idle come',
    async (status) => {
      await endedAs(status);
      const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), asked, person(w.clock.at - 10_000), outcomeTurn];
      w.tkh['agent.open'] = () => ({ turns });
      void handleTkhEvent(w.engine, turnEvent(5, outcomeTurn));
      void handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 6 } } });
      await finishes();
      const comments = w.queued.filter((q) => q.label === 'outcome comment').map((q) => q.body.body as string);
      expect(comments).toEqual([expect.stringContaining('Which login page?'), expect.stringContaining('Login works.')]);
      expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 5, finished_turn: 5 });
    },
  );

  it.each(['done', 'cancelled'])(
    'finishes the outcome the person answered among the turns never heard of a %s run taken up while TKH was away, as its agent works on past it',
    async (status) => {
      await endedAs(status);
      const answer = person(w.clock.at - 10_000);
      w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), asked, answer] });
      // TKH says the agent works on the person's answer before the page's step takes that answer.
      void handleTkhEvent(w.engine, turnEvent(4, answer));
      void handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 5 } } });
      await finishes();
      const comments = w.queued.filter((q) => q.label === 'outcome comment').map((q) => q.body.body as string);
      expect(comments).toEqual([expect.stringContaining('Which login page?')]);
      expect(w.native()[0]).toMatchObject({ status: 'running', last_turn: 4, finished_turn: 3 });
    },
  );

  it('refuses a start of a cancelled run the person took up while TKH was away, made as the connection reads it, and follows the run taken up', async () => {
    await endedAs('cancelled');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000)];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: turns.length }] });
    const read = deferred<{ turns: object[] }>();
    w.tkh['agent.open'] = () => read.promise;
    const looking = reconcile(w.engine);
    await finishes();
    const started = startWork(w.engine, workTicket);
    read.resolve({ turns });
    expect(await started).toEqual({ ok: false, why: 'it is already being worked on this computer.', shown: true });
    await looking;
    expect(w.asked('agent.new')).toHaveLength(1);
    expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c1' });
  });

  it('keeps a run cancelled when the person took it up and cancelled it again while the connection listed the runs', async () => {
    await endedAs('cancelled');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000)];
    const listed = { conversations: [{ id: 'c1', status: 'busy', turns: turns.length }] };
    let answerList = () => {};
    w.tkh['agent.conversations'] = () => {
      w.tkh['agent.conversations'] = () => listed;
      return new Promise((resolve) => (answerList = () => resolve(listed)));
    };
    w.tkh['agent.open'] = () => ({ turns });
    const looking = reconcile(w.engine);
    await finishes();
    await handleTkhEvent(w.engine, turnEvent(2, turns[2]));
    expect(w.native()[0].status).toBe('running');
    await cancelWork(w.engine, w.native()[0]);
    answerList();
    await looking;
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
  });

  it('leaves a done run as it was when the turns never heard before a turn of it cannot be read, and follows the take-up among them at the next connection', async () => {
    await endedAs('done');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['agent.open'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' };
    };
    await handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 1 });
    w.tkh['agent.open'] = () => ({ turns });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('follows a done run the person took up while TKH was away, when TKH restarted with a new window id for its folder', async () => {
    await endedAs('done');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: 'w2' }] });
    w.tkh['agent.open'] = (params) => {
      if (params.w !== 'w2') throw { kind: 'unknown', message: 'unknown: no window w1' };
      return { turns };
    };
    w.tkh['agent.export'] = (params) => {
      if (params.w !== 'w2') throw { kind: 'unknown', message: 'unknown: no window w1' };
      return { text: outcomeText('done', ['npm test passed']) };
    };
    await handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 }, w: 'w2' } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('follows a done run whose take-up TKH told before a reopened application read its sessions, though the connection could not list the runs', async () => {
    await endedAs('done');
    w.tkh['agent.conversations'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer in time.' };
    };
    // The store answers the reopened application's read of its sessions once TKH told the turn.
    let answerList = () => {};
    const stored = w.native();
    w.shell.answer('work_list', () => new Promise((resolve) => (answerList = () => resolve(stored))));
    const reading = w.reopen();
    void handleTkhEvent(w.engine, turnEvent(2, person(w.clock.at)));
    await finishes();
    answerList();
    await reading;
    await reconcile(w.engine);
    void handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    void handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(statusWrites()).toEqual(['running', 'done']);
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it.each(['done', 'cancelled'])('reads a %s run the person took up while nobody listened once in a connection', async (status) => {
    await endedAs(status);
    // The catch-up its end set off reads it before the connection.
    await finishes();
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    const before = w.asked('agent.open').length;
    const exportsBefore = w.asked('agent.export').length;
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
    expect(w.asked('agent.open').length - before).toBe(1);
    // Its outcome turn was read whole, not clipped: TKH is not asked for its text again.
    expect(w.asked('agent.export')).toHaveLength(exportsBefore);
  });

  /** A done run the person took up and closed in TKH while TKH was away from this page. */
  async function takenUpAndClosedWhileAway() {
    await endedAs('done');
    await finishes();
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 30_000), outcomeTurn];
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    w.tkh['agent.open'] = () => ({ turns });
    w.engine.setTkh({ ...connected, status: 'disconnected' });
    w.engine.setTkh(connected);
  }

  it('follows a done run the person took up and closed in TKH between the open list and the closed list TKH gave', async () => {
    await takenUpAndClosedWhileAway();
    // A run followed in the same folder has the closed list read as well.
    await w.engine.saveSession({ ...w.native()[0], task_id: 8, key: 'ACME-8', conversation: 'c2', status: 'running', ended_at: null, server_id: 6, server_conversation: 'c2' });
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 4 }, { id: 'c2', status: 'busy', turns: 1 }] });
    const read = w.tkh['agent.open'];
    w.tkh['agent.open'] = (params) => (params.conversation === 'c1' ? read(params) : { turns: [{ role: 'user', blocks: [] }] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native().find((s) => s.task_id === 7)).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it.each([
    ['once owed flows run', () => w.engine.retryOwed()],
    ['at the next connection', () => reconcile(w.engine)],
  ])('follows a done run the person took up and closed in TKH while nobody listened, when its read failed, %s', async (_name, lookAgain) => {
    await takenUpAndClosedWhileAway();
    const read = w.tkh['agent.open'];
    w.tkh['agent.open'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 1 });
    w.tkh['agent.open'] = read;
    await lookAgain();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  it('follows a done run the person took up and closed in TKH while nobody listened to its new outcome, reading it once', async () => {
    await takenUpAndClosedWhileAway();
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
    // Closed, it gains no turns: the next connection reads it no more.
    const reads = w.asked('agent.open').length;
    await reconcile(w.engine);
    await finishes();
    expect(w.asked('agent.open')).toHaveLength(reads);
  });

  it('takes up no run its owed take-up finds ended again, at a later turn, in the same moment', async () => {
    await endedAs('done');
    await w.engine.saveSession({ ...w.native()[0], finished_turn: 1, ended_at: isoAt(w.clock.at) });
    w.disk.refuses = (session) => session.status === 'running';
    await handleTkhEvent(w.engine, turnEvent(2, person(w.clock.at)));
    expect(w.native()[0].status).toBe('done');
    w.disk.refuses = () => false;
    // The take-up owed runs again once a save holds, as a step after those TKH told by then.
    void handleTkhEvent(w.engine, turnEvent(3, outcomeTurn));
    void handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 4 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(statusWrites()).toEqual(['running', 'done']);
  });

  it('reads a done run the person took up and closed in TKH again once saving works, when the store refused its take-up', async () => {
    await takenUpAndClosedWhileAway();
    w.disk.refuses = (session) => session.status === 'running';
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', last_turn: 1 });
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', last_turn: 3 });
    expect(w.queued.filter((q) => q.label === 'outcome comment')).toHaveLength(1);
  });

  describe('what its agent wrote after a cancel', () => {
    const lastWords = { role: 'agent', blocks: [{ kind: 'text', text: 'Stopped in the middle of step two.' }], stopReason: 'cancelled' };
    const sentTurns = () =>
      w.shell.calls.filter((c) => c.cmd === 'api_write' && c.args.method === 'PUT').map((c) => [Number(/turns\/(\d+)\//.exec(c.args.path)?.[1]), c.args.body.text, c.args.body.final]);

    beforeEach(async () => {
      await endedAs('cancelled');
      w.service['/api/work/40/turns/'] = [
        { index: 0, role: 'user', text: '', final: true },
        { index: 1, role: 'agent', text: 'Finished.', final: true },
      ];
      w.engine.takeSessions(await api.work.turnsSent(7, 'c1'));
      await finishes();
      w.shell.calls.length = 0;
    });

    it('reaches its record at the next connection, final, and the conversation is read no more until TKH lists more', async () => {
      const turns = [{ role: 'user', blocks: [] }, finalTurn, lastWords];
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
      w.tkh['agent.open'] = () => ({ turns });
      await reconcile(w.engine);
      await finishes();
      expect(sentTurns()).toEqual([[2, 'Stopped in the middle of step two.', true]]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
      await reconcile(w.engine);
      await finishes();
      expect(w.asked('agent.open')).toHaveLength(1);
      expect(w.queued).toEqual([]);
    });

    it('reaches its record once owed flows run when the connection could not read the conversation', async () => {
      const turns = [{ role: 'user', blocks: [] }, finalTurn, lastWords];
      w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
      w.tkh['agent.open'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.open within 30 s' });
      await reconcile(w.engine);
      await finishes();
      expect(sentTurns()).toEqual([]);
      w.tkh['agent.open'] = () => ({ turns });
      await w.engine.retryOwed();
      await finishes();
      expect(sentTurns()).toEqual([[2, 'Stopped in the middle of step two.', true]]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
    });

    it('reaches its record final with the application open once TKH gives it with its stop reason, not when the agent stops before', async () => {
      const unended = { ...lastWords, stopReason: null };
      w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, finalTurn, unended] });
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 3 } } });
      await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: unended } });
      await finishes();
      expect(sentTurns()).toEqual([[2, 'Stopped in the middle of step two.', false]]);
      await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 3 } } });
      await finishes();
      expect(sentTurns()).toEqual([[2, 'Stopped in the middle of step two.', false]]);
      expect(w.native()[0].turns_owed).toEqual([expect.objectContaining({ conversation: 'c1' })]);
      await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: lastWords } });
      await finishes();
      expect(sentTurns().at(-1)).toEqual([2, 'Stopped in the middle of step two.', true]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', turns_owed: [] });
    });
  });

  it('reopens a done run TKH lists busy again after the person wrote in it, and follows it on', async () => {
    await endedAs('done');
    const turns = [{ role: 'user', blocks: [] }, finalTurn, person(w.clock.at - 1000)];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'busy', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    expect(w.native()[0]).toMatchObject({ status: 'running', ended_at: null, last_turn: 2 });
    expect(statusWrites()).toEqual(['running']);
  });

  it.each([
    ['TKH lists no more turns than the run had', [{ role: 'user', blocks: [] }, finalTurn], 0],
    ['only the agent wrote after the end', [{ role: 'user', blocks: [] }, finalTurn, { ...finalTurn, at: isoAt(61_500) }], 1],
    ['the person’s turn past the run’s last was written before it ended', [{ role: 'user', blocks: [] }, finalTurn, person(500)], 1],
  ])('leaves an ended run alone when %s', async (_, turns, reads) => {
    await endedAs('cancelled');
    // Its record holds every turn: only a look for the person's turns reads the conversation.
    w.engine.takeSessions(await api.work.turnsSent(7, 'c1'));
    await finishes();
    const readBefore = w.asked('agent.open').length;
    const closedListsBefore = w.asked('agent.closedList').length;
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe('cancelled');
    expect(w.queued).toEqual([]);
    expect(w.asked('agent.open').length - readBefore).toBe(reads);
    expect(w.asked('agent.closedList')).toHaveLength(closedListsBefore);
  });
});

describe('a last message TKH cannot give', () => {
  const outcomeTurn = { role: 'agent', blocks: [{ kind: 'text', text: outcomeText('done', ['npm test passed']) }], stopReason: 'end_turn' };
  const ends = async () => {
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: outcomeTurn } });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });
    await finishes();
  };

  it('finishes the run from the turn as TKH told it when the read fails', async () => {
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'timeout', message: 'TKH did not answer agent.export within 10 s' });
    await ends();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', moved_to: 'Done' });
    expect(w.world.setBanner).not.toHaveBeenCalled();
  });

  it('finishes the run from its record’s copy of the turn when this page was not told it', async () => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: 'c1', last_turn: 1 });
    w.service['/api/work/40/turns/'] = [{ index: 1, role: 'agent', final: true, text: outcomeText('done', ['npm test passed']) }];
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'unknown', message: 'unknown: window w1' });
    await finishLast();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
    expect(w.world.setBanner).not.toHaveBeenCalled();
  });

  it('owes, not ends as deleted, a finish whose export in the folder’s window of now met that window gone too, as TKH restarted again', async () => {
    await w.engine.saveSession({ ...w.native()[0], last_turn: 1 });
    w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: 'w2' }] });
    let windowNow = 'w3';
    w.tkh['agent.export'] = (params) => {
      if (params.w !== windowNow) throw { kind: 'unknown', message: `unknown: no window ${params.w}` };
      return { text: outcomeText('done', ['npm test passed']) };
    };
    await finishLast();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'running', error: null });
    windowNow = 'w2';
    await w.engine.retryOwed();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
  });

  it.each([
    ['carries the agent’s outcome block: the run is finished from it', outcomeText('done', ['npm test passed']), 'done'],
    ['carries no outcome block: the run is cancelled', 'Working: step 2 of 3.', 'cancelled'],
  ])('after a restart, a run whose conversation was deleted meanwhile, its record’s copy of the last turn %s', async (_, text, status) => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: 'c1', last_turn: 1 });
    await w.reopen();
    w.service['/api/work/40/turns/'] = [{ index: 1, role: 'agent', final: true, text }];
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'unknown', message: 'unknown: no conversation c1' });
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0].status).toBe(status);
  });

  it('sends the turns it was told final when a finish from them cannot read the conversation, and owes the record nothing more', async () => {
    const record: { index: number; role: string; text: string; final: boolean }[] = [];
    w.service['/api/work/40/turns/'] = record;
    w.shell.answer('api_write', ({ method, path, body }) => {
      const index = Number(/\/api\/work\/40\/turns\/(\d+)\//.exec(path)?.[1]);
      if (method === 'PUT' && Number.isInteger(index)) record[index] = { index, ...body };
      return {};
    });
    await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: 'c1' });
    expect(w.native()[0].turns_owed).toEqual([expect.objectContaining({ conversation: 'c1' })]);
    // The folder's window closed as the run ended: TKH can give nothing of the conversation.
    w.tkh['projects.list'] = () => ({ projects: [] });
    w.tkh['agent.open'] = () => Promise.reject({ kind: 'unknown', message: 'unknown: window w1' });
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'unknown', message: 'unknown: window w1' });
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 0, turn: { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] } } });
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the code.' }], stopReason: 'end_turn' } } });
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: outcomeTurn } });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 3 } } });
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', turns_owed: [] });
    expect(record.map((t) => [t.index, t.final])).toEqual([
      [0, true],
      [1, true],
      [2, true],
    ]);
  });

  it('cancels a run whose agent was still working when its conversation was deleted while TKH was away', async () => {
    const note = { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the code.' }], stopReason: 'tool_use' };
    await handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: note } });
    await handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'busy', turns: 2 } } });
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.' });
    expect(w.queued.map((q) => q.label)).toEqual(['work status', 'cancel comment']);
  });

  it('finishes, not cancels, a run whose agent had ended before its conversation was deleted while TKH was away', async () => {
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'disconnected', message: 'TKH closed the connection' });
    await ends();
    expect(w.native()[0].status).toBe('running');
    w.tkh['agent.export'] = () => Promise.reject({ kind: 'unknown', message: 'unknown: no conversation c1' });
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', error: null });
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'move to Done', 'work status']);
  });
});

describe('one finish per ended turn', () => {
  const brief = { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] };
  const said = (text: string) => ({ role: 'user', blocks: [{ kind: 'text', text }] });
  const outcome = (status: string, result: string) => ['```brindle-outcome', JSON.stringify({ status, result, verified: ['npm test passed'] }), '```', ''].join('\n');
  const ended = (text: string) => ({ role: 'agent', blocks: [{ kind: 'text', text }], stopReason: 'end_turn' });
  const turnEvent = (index: number, turn: object) => handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index, turn } });
  const statusEvent = (status: string, turns: number) => handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status, turns } } });
  const comments = () => w.queued.filter((q) => q.label === 'outcome comment').map((q) => (q.body.body as string).split('\n')[2]);
  const moves = () => w.queued.filter((q) => q.label.startsWith('move to')).map((q) => q.label);
  const first = outcome('done', 'Run 1 tidy.');
  const second = outcome('needs_you', 'Receipts need a decision.');
  /** TKH's texts of the conversation's turns, by index. */
  let texts: Record<number, string>;

  beforeEach(async () => {
    await w.engine.saveSession({ ...w.native()[0], server_id: 40, server_conversation: 'c1' });
    w.queued.length = 0;
    texts = { 1: first, 3: second };
    w.tkh['agent.export'] = ({ turn }) => ({ text: texts[turn as number] ?? '' });
  });

  /** Run 1 ends with its outcome in turn 1 and is finished. */
  async function runOneFinished() {
    await turnEvent(1, ended(first));
    await statusEvent('idle', 2);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Run 1 tidy.', finished_turn: 1 });
  }

  it('records each outcome once and in order when the person writes in TKH as the run ends', async () => {
    // The first finish waits on TKH while the person's turn and the agent's next outcome come.
    let release = () => {};
    w.tkh['agent.export'] = ({ turn }) => new Promise((resolve) => (release = () => resolve({ text: texts[turn as number] })));
    void turnEvent(1, ended(first));
    void statusEvent('idle', 2);
    void turnEvent(2, said('Also handle receipts.'));
    void statusEvent('busy', 3);
    void turnEvent(3, ended(second));
    void statusEvent('idle', 4);
    await finishes();
    release();
    await finishes();
    release();
    await finishes();
    expect(w.asked('agent.export').map((a) => a.turn)).toEqual([1, 3]);
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(moves()).toEqual(['move to Done', 'move to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3, moved_to: 'Review' });
    expect(w.shown.toasts.filter((t) => t.kind === 'finished')).toHaveLength(2);
  });

  it('records each outcome once saving works, when the store refused the run caught up to the turns written while nobody listened', async () => {
    w.tkh['agent.open'] = () => ({ turns: [brief, ended(first), said('Also handle receipts.'), ended(second)] });
    w.disk.refuses = (session) => session.last_turn === 3 && session.status === 'running';
    await statusEvent('idle', 4);
    await finishes();
    expect(comments()).toEqual([]);
    w.disk.refuses = () => false;
    await w.engine.retryOwed();
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3, moved_to: 'Review' });
  });

  it.each([
    ['told after the page took that turn', 1, false],
    ['told before the page took that turn, with the person’s answer held', 2, true],
  ])('records an outcome not heard on this connection, which the person answered, before the next at its idle %s', async (_name, held, idleFirst) => {
    // The page holds the run at its turn 1, whose outcome is not on record, or at the person's answer
    // to it, and has heard none of them.
    await w.engine.saveSession({ ...w.native()[0], last_turn: held });
    const turns = [brief, ended(first), said('Also handle receipts.'), ended(second)];
    w.tkh['agent.open'] = () => ({ turns });
    // The store refuses the run caught up to turn 3 as TKH tells it: only the idle finds turn 1.
    let refusals = 1;
    w.disk.refuses = (session) => session.last_turn === 3 && session.status === 'running' && refusals-- > 0;
    if (idleFirst) {
      // TKH's idle comes while the turn before it waits for its step.
      void turnEvent(3, ended(second));
      void statusEvent('idle', 4);
    } else {
      await turnEvent(3, ended(second));
      await statusEvent('idle', 4);
    }
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3, moved_to: 'Review' });
  });

  it('records an outcome not heard on this connection, which the person answered, once its turns can be read, though TKH gave no row', async () => {
    await w.engine.saveSession({ ...w.native()[0], last_turn: 0 });
    // As after a reopening: TKH has given no row of the conversation on this connection.
    await w.reopen();
    const turns = [brief, ended(first), said('Also handle receipts.'), { role: 'agent', blocks: [{ kind: 'text', text: 'Reading the receipts.' }] }];
    let readable = false;
    w.tkh['agent.open'] = () => (readable ? { turns } : Promise.reject({ kind: 'failed', message: 'TKH did not answer agent.open' }));
    await turnEvent(3, turns[3]);
    await finishes();
    expect(comments()).toEqual([]);
    readable = true;
    await w.engine.retryOwed();
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done']);
    expect(w.native()[0]).toMatchObject({ status: 'running', finished_turn: 1, last_turn: 3 });
  });

  describe('an ended turn TKH’s events carry clipped, which the person answers with no idle between', () => {
    const clippedOf = (text: string) => ({ role: 'agent', blocks: [{ kind: 'text', text: text.slice(0, 2000), clipped: true }], stopReason: 'end_turn' });
    const long = (text: string) => `${'Long report. '.repeat(200)}\n\n${text}`;

    /** The agent ends turn 1 with the whole text `text`, the person answers, and the agent ends again. */
    async function answeredThenEnded(text: string) {
      texts[1] = text;
      void turnEvent(1, clippedOf(text));
      void turnEvent(2, said('Also handle receipts.'));
      void statusEvent('busy', 3);
      void turnEvent(3, ended(second));
      void statusEvent('idle', 4);
      await finishes();
    }

    it('is finished from its whole text when that carries an outcome, before the next outcome', async () => {
      await answeredThenEnded(long(first));
      expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
      expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3 });
    });

    it('is not finished when its whole text carries no outcome', async () => {
      await answeredThenEnded(long('Which receipts do you mean?'));
      expect(comments()).toEqual(['**Not done:** It needs you. · moved to Review']);
      expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3 });
    });
  });

  it('finishes the ended turn TKH told when the store refused the save that showed it', async () => {
    w.disk.refuses = (session) => session.last_turn === 1;
    await turnEvent(1, ended(first));
    expect(w.native()[0].last_turn).toBeNull();
    await statusEvent('idle', 2);
    await finishes();
    expect(w.asked('agent.export').map((a) => a.turn)).toEqual([1]);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Run 1 tidy.', finished_turn: 1 });
  });

  it('takes the run up again when the person’s turn comes after the finish, though TKH wrote it before', async () => {
    await runOneFinished();
    // Queued in TKH at the idle: written before the finish ended the run here.
    await turnEvent(2, { ...said('Also handle receipts.'), at: isoAt(w.clock.at - 5000) });
    await turnEvent(3, ended(second));
    await statusEvent('idle', 4);
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Receipts need a decision.', finished_turn: 3 });
  });

  it('finishes nothing again when TKH says a done run busy and then idle with no new turn', async () => {
    await runOneFinished();
    await statusEvent('busy', 2);
    expect(w.native()[0].status).toBe('done');
    await statusEvent('idle', 2);
    await finishes();
    expect(comments()).toHaveLength(1);
    expect(moves()).toEqual(['move to Done']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Run 1 tidy.', finished_turn: 1 });
    expect(w.shown.toasts.filter((t) => t.kind === 'finished')).toHaveLength(1);
  });

  it('finishes anew an ended turn TKH wrote again with other text', async () => {
    await runOneFinished();
    texts[1] = outcome('needs_you', 'Written again.');
    await statusEvent('busy', 2);
    await turnEvent(1, ended(texts[1]));
    await statusEvent('idle', 2);
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Written again.' });
  });

  it('finishes each outcome written while nobody listened, in order, the stage the last one’s', async () => {
    const turns = [brief, ended(first), said('Also handle receipts.'), ended(second)];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(moves()).toEqual(['move to Done', 'move to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', finished_turn: 3, moved_to: 'Review' });
    // A connection later finds nothing more to record.
    await reconcile(w.engine);
    await finishes();
    expect(comments()).toHaveLength(2);
  });

  /**
   * The agent's outcome turns 1, 3, 5 … each answered by the person's queued message, with TKH's
   * idle after each outcome when `idles`. Each event is handed in as the application gets it, never
   * waiting for the one before to be handled: all at once, or `gap` ticks apart while the store
   * answers each save a tick later.
   */
  async function tellRuns(results: string[], idles: boolean, gap: number) {
    w.disk.answersLate = true;
    for (const [run, result] of results.entries()) {
      const at = 2 * run + 1;
      const last = run === results.length - 1;
      texts[at] = outcome(last ? 'needs_you' : 'done', result);
      const events = [() => turnEvent(at, ended(texts[at]))];
      if (idles || last) events.push(() => statusEvent('idle', at + 1));
      if (!last) events.push(() => turnEvent(at + 1, said(`Message ${run + 1}.`)), () => statusEvent('busy', at + 2));
      for (const event of events) {
        void event();
        for (let tick = 0; tick < gap; tick++) await settle();
      }
    }
  }

  const queuedCases: { name: string; results: string[]; idles: boolean }[] = [
    { name: 'the person’s message comes right after the idle', results: ['Run 1 tidy.', 'Receipts need a decision.'], idles: true },
    { name: 'three messages the person queued come one after each outcome', results: ['Run 1 tidy.', 'Receipts added.', 'Refunds added.', 'Refunds need a decision.'], idles: true },
    { name: 'TKH passes the queued message on with no idle after the outcome', results: ['Run 1 tidy.', 'Receipts added.', 'Receipts need a decision.'], idles: false },
  ];
  it.each(queuedCases.flatMap((c) => [0, 1, 2].map((gap) => [c.name, gap, c] as const)))('records each outcome once and in order when %s, events %i ticks apart', async (_name, gap, { results, idles }) => {
    await tellRuns(results, idles, gap);
    await finishes();
    const outcomeTurns = results.map((_result, run) => 2 * run + 1);
    expect(w.asked('agent.export').map((a) => a.turn)).toEqual(outcomeTurns);
    const recorded = w.queued.filter((q) => q.label === 'outcome comment').map((q) => results.find((r) => (q.body.body as string).includes(r)));
    expect(recorded).toEqual(results);
    expect(moves().at(-1)).toBe('move to Review');
    const last = results.at(-1);
    expect(w.queued.filter((q) => q.label === 'work status').at(-1)?.body).toEqual({ status: 'done', summary: last });
    expect(w.native()[0]).toMatchObject({ status: 'done', summary: last, finished_turn: outcomeTurns.at(-1), moved_to: 'Review' });
  });

  it('finishes the turn an idle counted last that the page missed, though TKH holds the person’s next turn when it is read', async () => {
    w.tkh['agent.open'] = () => ({ turns: [brief, ended(first), said('Also handle receipts.')] });
    void statusEvent('idle', 2);
    void turnEvent(2, said('Also handle receipts.'));
    void statusEvent('busy', 3);
    void turnEvent(3, ended(second));
    void statusEvent('idle', 4);
    await finishes();
    expect(w.asked('agent.export').map((a) => a.turn)).toEqual([1, 3]);
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', finished_turn: 3, summary: 'Receipts need a decision.' });
  });

  it('finishes each outcome after the last one on record at a connection, when the application was quit while a finish waited on TKH', async () => {
    // Turn 1's finish never ended; the person's turn 2 was saved, then the agent ended turn 3 while the application was closed.
    await w.engine.saveSession({ ...w.native()[0], last_turn: 2, preview: 'Working.' });
    await w.reopen();
    const turns = [brief, ended(first), said('Also handle receipts.'), ended(second)];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await reconcile(w.engine);
    await finishes();
    expect(comments()).toEqual(['**Done** ✓ · moved to Done', '**Not done:** It needs you. · moved to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', finished_turn: 3, summary: 'Receipts need a decision.' });
  });

  /** A done run stored before its finish kept the ended turn, its last turn one short of its outcome's. */
  async function storedShortOfItsOutcome() {
    await runOneFinished();
    await w.engine.saveSession({ ...w.native()[0], last_turn: 0, finished_turn: undefined, finished_digest: undefined });
    await w.reopen();
    w.queued.length = 0;
  }

  const doneRun = async () => {
    await runOneFinished();
    w.queued.length = 0;
  };
  const pausedForOwner = async () => {
    setOwnerPresence(true, false);
    texts[1] = outcome('continuing', 'Half way.');
    await w.engine.saveSession({ ...w.native()[0], trigger: 'autopilot' });
    await turnEvent(1, ended(texts[1]));
    await statusEvent('idle', 2);
    await finishes();
    w.queued.length = 0;
  };

  it.each([
    ['a done run', doneRun, { status: 'done', summary: 'Run 1 tidy.' }],
    ['a done run stored before its finish kept its turn, one short of it', storedShortOfItsOutcome, { status: 'done', summary: 'Run 1 tidy.' }],
    ['an autopilot run waiting for its owner', pausedForOwner, { status: 'waiting', summary: 'Paused: the owner is back' }],
  ])('leaves %s as it is, its record untold, when TKH says it busy and then idle with no new turn', async (_name, setUp, after) => {
    try {
      await setUp();
      const before = w.native()[0];
      w.clock.at += 60_000;
      for (let flicker = 0; flicker < 2; flicker++) {
        void statusEvent('busy', 2);
        void statusEvent('idle', 2);
      }
      await finishes();
      expect(w.queued).toEqual([]);
      expect(w.native()[0]).toMatchObject({ ...after, ended_at: before.ended_at });
    } finally {
      setOwnerPresence(false, true);
    }
  });

  it('records a run’s outcome once when the person takes up in TKH, while the application is closed, a done run stored before its finish kept its turn', async () => {
    await storedShortOfItsOutcome();
    const turns = [brief, ended(first), said('Also handle receipts.'), ended(second)];
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    await reconcile(w.engine);
    await finishes();
    expect(comments()).toEqual(['**Not done:** It needs you. · moved to Review']);
    expect(moves()).toEqual(['move to Review']);
    expect(w.native()[0]).toMatchObject({ status: 'done', finished_turn: 3, summary: 'Receipts need a decision.' });
  });

  it('cancels, not finishes again, a run taken up after its finish whose conversation was deleted while the application was closed', async () => {
    await runOneFinished();
    w.service['/api/work/40/turns/'] = [{ index: 1, role: 'agent', final: true, text: first }];
    // A follow-up went out; the agent wrote nothing before the application closed.
    await w.engine.saveSession(resumedSession(w.native()[0], 'c1', w.clock.at));
    await w.reopen();
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [] });
    await reconcile(w.engine);
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.', summary: 'Run 1 tidy.' });
    expect(comments()).toHaveLength(1);
    expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(1);
  });

  it('cancels once an autopilot run paused for its owner whose conversation was deleted, its outcome recorded once', async () => {
    setOwnerPresence(true, false);
    try {
      texts[1] = outcome('continuing', 'Half way.');
      await w.engine.saveSession({ ...w.native()[0], trigger: 'autopilot' });
      await turnEvent(1, ended(texts[1]));
      await statusEvent('idle', 2);
      await finishes();
      expect(w.native()[0]).toMatchObject({ status: 'waiting', summary: 'Paused: the owner is back' });
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      w.tkh['agent.closedList'] = () => ({ conversations: [] });
      for (let connection = 0; connection < 3; connection++) {
        await reconcile(w.engine);
        await finishes();
      }
      expect(comments()).toEqual(['**Still working** · moved to Doing']);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.' });
      expect(w.queued.filter((q) => q.label === 'cancel comment')).toHaveLength(1);
    } finally {
      setOwnerPresence(false, true);
    }
  });
});

describe('what an ended run’s record lacks', () => {
  const brief = { role: 'user', blocks: [] };
  const writing = { role: 'agent', blocks: [{ kind: 'text', text: 'Stopped in the middle' }] };
  const lastWords = { role: 'agent', blocks: [{ kind: 'text', text: 'Stopped in the middle of step two.' }], stopReason: 'cancelled' };
  const stepOne = { role: 'agent', blocks: [{ kind: 'text', text: 'Step one.' }], stopReason: 'end_turn' };
  const turnEvent = (index: number, turn: object) => ({ method: 'agent.turn', payload: { conversation: 'c1', index, turn } });
  const statusEvent = (status: string, turns: number) => ({ method: 'agent.status', payload: { conversation: { id: 'c1', status, turns } } });
  const sentTurns = () =>
    w.shell.calls.filter((c) => c.cmd === 'api_write' && c.args.method === 'PUT').map((c) => [Number(/turns\/(\d+)\//.exec(c.args.path)?.[1]), c.args.body.text, c.args.body.final]);
  const owed = () => w.native()[0].turns_owed ?? [];

  /** TKH holds the conversation c1 in window w1 with these turns, its row saying `status`. */
  function tkhHolds(status: string, turns: object[]) {
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status, turns: turns.length }] });
    w.tkh['agent.open'] = () => ({ turns });
  }

  /** Run 1 was cancelled after its agent's step one, and its record holds every turn of it. */
  async function cancelledWithItsTurnsOnRecord() {
    serviceKeepsTurns();
    tkhHolds('idle', [brief, stepOne]);
    // TKH's row says the cancelled agent stopped.
    w.engine.heard.gaveRow({ id: 'c1', status: 'idle', turns: 2 });
    await w.engine.saveSession({ ...w.native()[0], status: 'cancelled', ended_at: isoAt(w.clock.at), last_turn: 1, server_id: 40, server_conversation: 'c1' });
    await finishes();
    expect(owed()).toEqual([]);
  }

  /** The service keeps the turns it is sent, as the record's turns it gives back. */
  function serviceKeepsTurns() {
    w.shell.answer('api_write', ({ method, path, body }) => {
      const put = /^\/api\/work\/(\d+)\/turns\/(\d+)\/$/.exec(path);
      if (method === 'PUT' && put) {
        const key = `/api/work/${put[1]}/turns/`;
        const kept = ((w.service[key] ?? []) as { index: number }[]).filter((t) => t.index !== Number(put[2]));
        w.service[key] = [...kept, { index: Number(put[2]), ...body }];
      }
      return {};
    });
  }

  /** The run, its record 40 made, is cancelled while its agent writes turn 1. */
  async function cancelledWhileWriting() {
    serviceKeepsTurns();
    await w.engine.saveSession({ ...w.native()[0], status: 'running', last_turn: 1, server_id: 40, server_conversation: 'c1' });
    tkhHolds('busy', [brief, writing]);
    await handleTkhEvent(w.engine, statusEvent('busy', 2));
    await handleTkhEvent(w.engine, turnEvent(1, writing));
    await cancelWork(w.engine, w.native()[0]);
    await finishes();
  }

  it.each([
    ['open throughout', false],
    ['reopened while TKH was busy', true],
  ])('reaches it final after a reopening when the agent ended its last turn while the application was closed: %s', async (_, reopenedBusy) => {
    await cancelledWhileWriting();
    if (reopenedBusy) {
      await w.reopen();
      await reconcile(w.engine);
      await finishes();
    }
    tkhHolds('idle', [brief, lastWords]);
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    expect(sentTurns().filter(([index]) => index === 1)).toEqual([
      [1, 'Stopped in the middle', false],
      [1, 'Stopped in the middle of step two.', true],
    ]);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled' });
    expect(owed()).toEqual([]);
  });

  it('reaches it final with the application open when it was reopened while the agent wrote on after the end, though no turn came since', async () => {
    await cancelledWithItsTurnsOnRecord();
    tkhHolds('busy', [brief, stepOne, writing]);
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    expect(sentTurns().filter(([index]) => index === 2)).toEqual([[2, 'Stopped in the middle', false]]);
    tkhHolds('idle', [brief, stepOne, lastWords]);
    await handleTkhEvent(w.engine, statusEvent('idle', 3));
    await finishes();
    expect(sentTurns().filter(([index]) => index === 2).at(-1)).toEqual([2, 'Stopped in the middle of step two.', true]);
    expect(owed()).toEqual([]);
  });

  it('reaches it final after a reopening when the read at the agent’s stop failed', async () => {
    await cancelledWhileWriting();
    w.tkh['agent.open'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' };
    };
    w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
    await handleTkhEvent(w.engine, statusEvent('idle', 2));
    await finishes();
    expect(sentTurns().at(-1)).toEqual([1, 'Stopped in the middle', false]);
    tkhHolds('idle', [brief, lastWords]);
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    expect(sentTurns().at(-1)).toEqual([1, 'Stopped in the middle of step two.', true]);
    expect(owed()).toEqual([]);
  });

  it('reaches it final once TKH gives it with its stop reason, when TKH said idle before the agent’s late turn came with none', async () => {
    serviceKeepsTurns();
    await w.engine.saveSession({ ...w.native()[0], status: 'running', last_turn: 1, server_id: 40, server_conversation: 'c1' });
    tkhHolds('busy', [brief, stepOne]);
    await handleTkhEvent(w.engine, statusEvent('busy', 2));
    await cancelWork(w.engine, w.native()[0]);
    await finishes();
    const late = { ...lastWords, stopReason: null };
    tkhHolds('idle', [brief, stepOne, late]);
    await handleTkhEvent(w.engine, statusEvent('idle', 3));
    await handleTkhEvent(w.engine, turnEvent(2, late));
    await finishes();
    expect(sentTurns().filter(([index]) => index === 2)).toEqual([[2, 'Stopped in the middle of step two.', false]]);
    expect(owed()).toHaveLength(1);
    tkhHolds('idle', [brief, stepOne, lastWords]);
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    expect(sentTurns().filter(([index]) => index === 2).at(-1)).toEqual([2, 'Stopped in the middle of step two.', true]);
    expect(owed()).toEqual([]);
  });

  it('reaches it final when the agent wrote on while the application was closed and the conversation was closed in TKH since', async () => {
    await cancelledWithItsTurnsOnRecord();
    w.tkh['agent.conversations'] = () => ({ conversations: [] });
    w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
    w.tkh['agent.open'] = () => ({ turns: [brief, stepOne, lastWords] });
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    expect(sentTurns().filter(([index]) => index === 2)).toEqual([[2, 'Stopped in the middle of step two.', true]]);
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', last_turn: 2 });
    expect(owed()).toEqual([]);
    const reads = w.asked('agent.open').length;
    await reconcile(w.engine);
    await finishes();
    expect(w.asked('agent.open')).toHaveLength(reads);
  });

  describe('when a new start replaced the run', () => {
    const also = { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] };
    /** The ticket's next start, stored before it has a conversation. */
    const replaced = () => w.engine.saveSession({ ...w.native()[0], status: 'starting', conversation: '', window: '', last_turn: null, ended_at: null, error: null });
    /** The run replaced once TKH counts the person's turn, which it cannot give yet. */
    async function replacedWhileTkhCannotRead() {
      await cancelledWithItsTurnsOnRecord();
      w.tkh['agent.open'] = () => {
        throw { kind: 'timeout', message: 'TKH did not answer agent.open within 10 s' };
      };
      await handleTkhEvent(w.engine, statusEvent('busy', 3));
      await replaced();
      await finishes();
    }

    it('gets the turn the person wrote in TKH just before, which the application had not heard', async () => {
      await cancelledWithItsTurnsOnRecord();
      tkhHolds('idle', [brief, stepOne, also]);
      w.engine.heard.gaveRow({ id: 'c1', status: 'idle', turns: 3 });
      await replaced();
      await finishes();
      expect(sentTurns()).toContainEqual([2, 'Also handle receipts.', true]);
      expect(owed()).toEqual([]);
    });

    it('gets the turn TKH tells once the start took the ticket, while the conversation is still owed', async () => {
      await replacedWhileTkhCannotRead();
      expect(owed()).toEqual([expect.objectContaining({ conversation: 'c1', record: 40 })]);
      await handleTkhEvent(w.engine, turnEvent(2, also));
      await finishes();
      expect(sentTurns()).toContainEqual([2, 'Also handle receipts.', true]);
    });

    it('owes it no more once TKH, back after going away, lists it closed with every turn ended, though its row said busy before', async () => {
      await replacedWhileTkhCannotRead();
      w.engine.setTkh({ ...connected, status: 'disconnected' });
      w.tkh['agent.conversations'] = () => ({ conversations: [] });
      w.tkh['agent.closedList'] = () => ({ conversations: [{ id: 'c1' }] });
      w.tkh['agent.open'] = () => ({ turns: [brief, stepOne, also, lastWords] });
      w.engine.setTkh(connected);
      await reconcile(w.engine);
      await finishes();
      expect(sentTurns()).toContainEqual([3, 'Stopped in the middle of step two.', true]);
      expect(owed()).toEqual([]);
    });
  });

  describe('a long last turn TKH’s events carry clipped, whose export fails', () => {
    const whole = `${'Stopped in the middle of step two. '.repeat(1500)}Done.`;
    const clipped = { role: 'agent', blocks: [{ kind: 'text', text: whole.slice(0, 16_000), clipped: true }], stopReason: 'cancelled' };
    const exports = () => w.asked('agent.export').length;

    beforeEach(async () => {
      await cancelledWhileWriting();
      w.tkh['agent.export'] = () => {
        throw { kind: 'timeout', message: 'TKH did not answer agent.export within 10 s' };
      };
      tkhHolds('idle', [brief, clipped]);
      w.clock.at += 5000;
      await handleTkhEvent(w.engine, turnEvent(1, clipped));
      await handleTkhEvent(w.engine, statusEvent('idle', 2));
      await finishes();
    });

    it('is not asked again at each change of the sessions, and reaches the record whole once the service answers again', async () => {
      const asked = exports();
      for (let change = 0; change < 5; change++) w.engine.takeSessions(w.native());
      await finishes();
      expect(exports()).toBe(asked);
      expect(sentTurns().filter(([index]) => index === 1).map(([, text, final]) => [(text as string).length, final])).toEqual([
        [21, false],
        [16_000, false],
      ]);
      w.tkh['agent.export'] = () => ({ text: whole });
      w.service['/api/work/'] = [];
      await w.engine.refreshRemote();
      await finishes();
      expect(sentTurns().at(-1)).toEqual([1, whole, true]);
      expect(owed()).toEqual([]);
    });

    it('reaches the record whole after a reopening', async () => {
      w.tkh['agent.export'] = () => ({ text: whole });
      await w.reopen();
      await reconcile(w.engine);
      await finishes();
      expect(sentTurns().at(-1)).toEqual([1, whole, true]);
      expect(sentTurns().filter(([, text]) => text === whole.slice(0, 16_000))).toHaveLength(1);
      expect(owed()).toEqual([]);
    });
  });

  describe('a long outcome turn TKH’s events carry clipped, whose export fails', () => {
    const whole = `${'Checked the login form again. '.repeat(1000)}${outcomeText('done', ['npm test passed'])}`;
    const clipped = { role: 'agent', blocks: [{ kind: 'text', text: whole.slice(0, 16_000), clipped: true }], stopReason: 'end_turn' };
    const comments = () => w.queued.filter((q) => q.label === 'outcome comment').map((q) => q.body.body as string);

    const failing = (kind: string) => () => {
      throw { kind, message: 'The export failed.' };
    };

    /** The agent ends its run with the clipped turn while TKH answers its export so. */
    async function endedClipped(exported: (params: Record<string, unknown>) => unknown) {
      await w.engine.saveSession({ ...w.native()[0], status: 'running', last_turn: 0, server_id: 40, server_conversation: 'c1' });
      w.queued.length = 0;
      tkhHolds('idle', [brief, clipped]);
      w.tkh['agent.export'] = exported;
      await handleTkhEvent(w.engine, turnEvent(1, clipped));
      await handleTkhEvent(w.engine, statusEvent('idle', 2));
      await finishes();
    }

    it.each([
      ['', false],
      [', though the person wrote to the run since', true],
    ])('is finished once, from its whole text, once TKH exports it%s', async (_name, personWrote) => {
      await endedClipped(failing('timeout'));
      expect(comments()).toEqual([]);
      expect(w.native()[0]).toMatchObject({ status: 'running', summary: null });
      if (personWrote) await handleTkhEvent(w.engine, turnEvent(2, { role: 'user', blocks: [{ kind: 'text', text: 'Also handle receipts.' }] }));
      // Still failing, the owed finish waits on.
      await w.engine.retryOwed();
      await finishes();
      expect(comments()).toEqual([]);

      w.tkh['agent.export'] = () => ({ text: whole });
      await w.engine.retryOwed();
      await finishes();
      await w.engine.retryOwed();
      await finishes();
      expect(comments()).toEqual([expect.stringContaining('Login works.')]);
      expect(w.queued.filter((q) => q.label.startsWith('move to')).map((q) => q.label)).toEqual(['move to Done']);
      expect(w.native()[0]).toMatchObject(personWrote ? { status: 'running', finished_turn: 1 } : { status: 'done', summary: 'Login works.', finished_turn: 1 });
    });

    it('is finished from its whole text at once when TKH, restarted, holds it in a window with a new id', async () => {
      w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p1', path: '/w', name: 'w', window: 'w2' }] });
      await endedClipped((params) => {
        if (params.w !== 'w2') throw { kind: 'unknown', message: 'unknown: no window w1' };
        return { text: whole };
      });
      expect(comments()).toEqual([expect.stringContaining('Login works.')]);
      expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.' });
    });

    it.each([
      ['', 'The export failed.', () => {}],
      [', its record sealed with the clipped text TKH told', 'unknown: no such conversation', serviceKeepsTurns],
    ])('ends cancelled as deleted in TKH, with no outcome comment, when TKH no longer knows the conversation%s', async (_name, message, service) => {
      service();
      await endedClipped(() => {
        throw { kind: 'unknown', message };
      });
      expect(comments()).toEqual([]);
      expect(w.queued.filter((q) => q.label === 'cancel comment').map((q) => q.body.body)).toEqual([expect.stringContaining('its conversation was deleted in TKH')]);
      expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The conversation was deleted in TKH.', summary: null });
    });

    describe('when the person starts the ticket again once its conversation is closed in TKH', () => {
      const owedWhy = "its last run's outcome is not on the ticket yet. Try again once TKH gives it.";
      const labels = () => w.queued.map((q) => q.label);

      beforeEach(async () => {
        await endedClipped(failing('timeout'));
        await handleTkhEvent(w.engine, { method: 'agent.closed', payload: { conversation: 'c1' } });
        expect(w.native()[0]).toMatchObject({ status: 'paused', conversation: 'c1' });
        w.tkh['agent.new'] = () => ({ conversation: 'c2', status: 'starting' });
        w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c2', status: 'busy' }] });
      });

      it('is refused while TKH fails the export, and the outcome is recorded once TKH exports it', async () => {
        expect(await startWork(w.engine, workTicket)).toEqual({ ok: false, why: owedWhy, shown: true });
        expect(w.world.setBanner).toHaveBeenCalledWith(`ACME-7: ${owedWhy}`);
        expect(w.asked('agent.new')).toHaveLength(1);
        expect(w.native()[0]).toMatchObject({ status: 'paused', conversation: 'c1' });
        w.tkh['agent.export'] = () => ({ text: whole });
        await w.engine.retryOwed();
        await finishes();
        expect(comments()).toEqual([expect.stringContaining('Login works.')]);
        expect(w.native()[0]).toMatchObject({ status: 'done', summary: 'Login works.', conversation: 'c1' });
      });

      it.each([
        ['TKH exports it by then', false],
        ['its finish is under way', true],
      ])('records the outcome before the new run replaces it when %s', async (_name, underWay) => {
        const exported = deferred<{ text: string }>();
        w.tkh['agent.export'] = () => (underWay ? exported.promise : { text: whole });
        if (underWay) void w.engine.retryOwed();
        const started = startWork(w.engine, workTicket);
        exported.resolve({ text: whole });
        expect(await started).toEqual({ ok: true });
        await finishes();
        expect(comments()).toEqual([expect.stringContaining('Login works.')]);
        expect(labels().indexOf('outcome comment')).toBeLessThan(labels().indexOf('work record'));
        expect(w.native()[0]).toMatchObject({ status: 'running', conversation: 'c2' });
      });
    });

    it('is finished once TKH exports it when the folder has no window to ask whether TKH still knows the conversation', async () => {
      w.tkh['projects.list'] = () => ({ projects: [] });
      await endedClipped(failing('unknown'));
      expect(comments()).toEqual([]);
      expect(w.native()[0]).toMatchObject({ status: 'running', summary: null });
      w.tkh['agent.export'] = () => ({ text: whole });
      await w.engine.retryOwed();
      await finishes();
      expect(comments()).toEqual([expect.stringContaining('npm test passed')]);
    });
  });

  it('asks TKH restarted with new window ids for an owed clipped turn in the window it has on the folder now, and sends it once, whole', async () => {
    const whole = `${'Receipts are handled. '.repeat(1000)}Done.`;
    const clipped = { role: 'agent', blocks: [{ kind: 'text', text: whole.slice(0, 16_000), clipped: true }], stopReason: 'end_turn' };
    serviceKeepsTurns();
    tkhHolds('idle', [brief, clipped]);
    w.tkh['agent.export'] = () => {
      throw { kind: 'timeout', message: 'TKH did not answer agent.export within 10 s' };
    };
    await w.engine.saveSession({ ...w.native()[0], status: 'done', last_turn: 1, finished_turn: 1, server_id: 40, server_conversation: 'c1' });
    await finishes();
    // TKH restarts: the old id names another folder's window now.
    w.tkh['projects.list'] = () => ({ projects: [{ handle: 'p2', path: '/other', name: 'other', window: 'w1' }, { handle: 'p1', path: '/w', name: 'w', window: 'w2' }] });
    const inW2 = (answer: () => unknown) => (params: Record<string, unknown>) => {
      if (params.w !== 'w2') throw { kind: 'unknown', message: 'unknown: no conversation c1' };
      return answer();
    };
    w.tkh['agent.conversations'] = (params) => ({ conversations: params.w === 'w2' ? [{ id: 'c1', status: 'idle', turns: 2 }] : [] });
    w.tkh['agent.open'] = inW2(() => ({ turns: [brief, clipped] }));
    w.tkh['agent.export'] = inW2(() => ({ text: whole }));
    for (let start = 0; start < 3; start++) {
      await w.reopen();
      await reconcile(w.engine);
      await finishes();
    }
    expect(sentTurns().filter(([index]) => index === 1)).toEqual([
      [1, whole.slice(0, 16_000), false],
      [1, whole, true],
    ]);
    expect(owed()).toEqual([]);
  });

  it('sends what it lacks once the service answers again after a reopening while the service was down, TKH connected throughout', async () => {
    await w.engine.saveSession({ ...w.native()[0], status: 'done', last_turn: 1, finished_turn: 1, server_id: 40, server_conversation: 'c1' });
    tkhHolds('idle', [brief, { role: 'agent', blocks: [{ kind: 'text', text: 'Step one.' }], stopReason: 'end_turn' }]);
    w.outage.down = true;
    await w.reopen();
    await reconcile(w.engine);
    await finishes();
    w.shell.calls.length = 0;
    w.outage.down = false;
    w.service['/api/work/'] = [];
    await w.engine.refreshRemote();
    await finishes();
    expect(sentTurns()).toEqual([
      [0, '', true],
      [1, 'Step one.', true],
    ]);
    expect(owed()).toEqual([]);
  });
});

describe('a turn TKH cut short at a cancel is no outcome of the run', () => {
  const cut = { role: 'agent', blocks: [{ kind: 'text', text: 'Stopped in the middle of step two.' }], stopReason: 'cancelled' };
  const told = () => handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 1, turn: cut } });
  const idle = () => handleTkhEvent(w.engine, { method: 'agent.status', payload: { conversation: { id: 'c1', status: 'idle', turns: 2 } } });

  it.each([
    ['the turn, then the idle', [told, idle]],
    ['the idle, then the turn', [idle, told]],
    [
      'a reconnection',
      [
        async () => {
          w.tkh['agent.conversations'] = () => ({ conversations: [{ id: 'c1', status: 'idle', turns: 2 }] });
          await reconcile(w.engine);
        },
      ],
    ],
  ])('ends the run cancelled with no comment, learnt from %s', async (_name, events) => {
    w.tkh['agent.open'] = () => ({ turns: [{ role: 'user', blocks: [] }, cut] });
    w.tkh['agent.export'] = () => ({ text: 'Stopped in the middle of step two.' });
    for (const event of events) void event();
    await finishes();
    expect(w.native()[0]).toMatchObject({ status: 'cancelled', error: 'The agent was stopped in TKH.', last_turn: 1 });
    expect(w.queued.map((q) => q.label)).not.toContain('outcome comment');
    expect(w.queued.map((q) => q.label)).not.toContain('cancel comment');
  });
});

describe('a follow-up TKH took, its answer to the prompt lost with a quit', () => {
  const owed = { words: 'Also handle P3.', text: 'Also handle P3.\n[rules]', key: 'krv-desk-7-900', conversation: 'c1', since: 2 };
  const brief = { role: 'user', blocks: [{ kind: 'text', text: 'Work ACME-7.' }] };
  const taken = { role: 'user', blocks: [{ kind: 'text', text: owed.text }] } as Turn;
  const told = () => handleTkhEvent(w.engine, { method: 'agent.turn', payload: { conversation: 'c1', index: 2, turn: taken } });
  const read = async () => {
    w.tkh['agent.open'] = () => ({ turns: [brief, finalTurn, taken] });
    await w.engine.readConversation('w1', 'c1');
  };

  // Stored done only at the next settling, a quit before it left the follow-up owed, and once TKH
  // no longer knew the conversation only the run's record could tell it was taken.
  it.each([
    ['TKH tells its turn', told],
    ['a read gives its turn', read],
  ])('is stored done as soon as %s, sent no more', async (_name, hear) => {
    await w.engine.saveSession({ ...w.native()[0], last_turn: 1 }, { followUp: { stores: owed } });
    await w.reopen();
    engineInbox(w.engine, () => w.clock.at);
    expect(w.native()[0].follow_up_owed).toEqual(owed);
    await hear();
    await finishes();
    expect(w.native()[0].follow_up_owed).toBeNull();
    expect(w.asked('agent.prompt')).toEqual([]);
  });
});
