import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import { connected, flowWorld, outcomeText, testEngine, workTicket } from '../test/workEngine';
import { finishRun, moveOwedStages } from './finish';
import { resumedSession } from './sessions';
import { startWork } from './start';

let w: ReturnType<typeof flowWorld>;
beforeEach(async () => {
  w = flowWorld(installFakeShell());
  await startWork(w.engine, workTicket);
  w.queued.length = 0;
});

const ticketUnreadable = () => {
  w.service['/api/tickets/7/'] = { then: (_: unknown, fail: (error: unknown) => void) => fail({ kind: 'network', message: 'Brindlewick is unreachable' }) };
};
const ticketReadable = () => {
  w.service['/api/tickets/7/'] = workTicket;
};

/** Finishes turn `turn` of the run, done and verified, while the ticket cannot be read. */
async function finishUnread(turn = 1) {
  w.tkh['agent.export'] = () => ({ text: outcomeText('done', ['npm test passed']) });
  ticketUnreadable();
  await finishRun(w.engine, w.native()[0], { turn });
}

/** The engine of a restarted application, knowing only what the store holds. */
async function restarted() {
  const { engine } = testEngine(() => w.world, { now: () => w.clock.at });
  engine.tkh = connected;
  await engine.readSessions();
  return engine;
}

const moves = () => w.queued.filter((q) => q.label.startsWith('move to')).map((q) => [q.label, q.body.stage]);

describe('a finish that cannot read where the ticket stands', () => {
  it('moves no stage at the finish, and owes the move in what the store holds', async () => {
    await finishUnread();
    expect(w.queued.map((q) => q.label)).toEqual(['outcome comment', 'work status']);
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: null, move_owed: 'done' });
  });

  it.each([
    ['with the application open', async () => w.engine],
    ['after a restart', restarted],
  ])('moves the ticket once the service answers again, once, %s', async (_name, engineNow) => {
    await finishUnread();
    const engine = await engineNow();
    await moveOwedStages(engine);
    expect(moves()).toEqual([]);
    expect(w.native()[0].move_owed).toBe('done');

    ticketReadable();
    await moveOwedStages(engine);
    await moveOwedStages(engine);
    expect(moves()).toEqual([['move to Done', 13]]);
    expect(w.native()[0]).toMatchObject({ status: 'done', moved_to: 'Done', move_owed: null });
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([expect.objectContaining({ id: 7, stage: 13 })]);
  });

  it('moves nothing once the stored move is paid, though two tries read the ticket at once', async () => {
    await finishUnread();
    ticketReadable();
    await Promise.all([moveOwedStages(w.engine), moveOwedStages(w.engine)]);
    expect(moves()).toEqual([['move to Done', 13]]);
  });

  it('owes nothing more, and moves nothing, for a ticket already in the stage', async () => {
    await finishUnread();
    w.service['/api/tickets/7/'] = { ...workTicket, stage: 13, stage_category: 'done' };
    await moveOwedStages(w.engine);
    expect(moves()).toEqual([]);
    expect(w.native()[0]).toMatchObject({ moved_to: 'Done', move_owed: null });
  });

  it('stays owed when the store refuses to keep the move, and moves once a save holds', async () => {
    await finishUnread();
    ticketReadable();
    w.disk.refuses = () => true;
    await moveOwedStages(w.engine);
    expect(moves()).toEqual([]);
    expect(w.native()[0].move_owed).toBe('done');
    expect(vi.mocked(w.world.upsert).mock.calls.at(-1)).toEqual([workTicket]);
    w.disk.refuses = () => false;
    await moveOwedStages(w.engine);
    expect(moves()).toEqual([['move to Done', 13]]);
  });

  it('makes not the owed move but the later finish’s, when the run was taken up and finished again', async () => {
    await finishUnread();
    await w.engine.saveSession({ ...resumedSession(w.native()[0], 'c1', w.clock.at), last_turn: 3 });
    ticketReadable();
    w.tkh['agent.export'] = () => ({ text: outcomeText('needs_you') });
    await finishRun(w.engine, w.native()[0], { turn: 3 });
    await moveOwedStages(w.engine);
    expect(moves()).toEqual([['move to Review', 12]]);
    expect(w.native()[0]).toMatchObject({ moved_to: 'Review', move_owed: null });
  });
});
