import { describe, expect, it } from 'vitest';
import { newSession, type WorkSession } from './sessions';
import { TicketSaves, type SaveStage, type SaveUnderWay } from './ticketSaves';

const session = (taskId: number, lastTurn = 0): WorkSession => ({
  ...newSession({ task_id: taskId, key: `ACME-${taskId}`, title: 'Fix', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 }),
  last_turn: lastTurn,
});

/** Whether the promise settled once every task queued before has run. */
async function settledYet(promise: Promise<unknown>): Promise<boolean> {
  let settled = false;
  void promise.then(() => (settled = true));
  await new Promise((tick) => setTimeout(tick, 0));
  return settled;
}

type Earlier = { onStore: boolean; stage: SaveStage };
const plain = (stage: SaveStage): Earlier => ({ onStore: false, stage });
const onStore = (stage: SaveStage): Earlier => ({ onStore: true, stage });

/** The ticket's saves made in order, each taken as far as its stage. */
function madeAsFar(saves: TicketSaves, earlier: readonly Earlier[]): SaveUnderWay[] {
  return earlier.map(({ onStore: store, stage }, i) => {
    const { save } = saves.make(session(7, i), store);
    saves.reached(save, stage);
    return save;
  });
}

describe('a new save goes to the store', () => {
  // The moves of earlier saves (by place) that let it go; empty: it goes at once.
  const cases: [string, Earlier[], boolean, [number, SaveStage][]][] = [
    ['none out, a plain save', [], false, []],
    ['none out, a save on the store', [], true, []],
    ['a plain save out, a plain save', [plain('made')], false, []],
    ['a plain save not sent yet, a save on the store: once the store answered it', [plain('made')], true, [[0, 'answered']]],
    ['a plain save sent, a save on the store: once the store answered it', [plain('asked')], true, [[0, 'answered']]],
    ['a plain save that ended without an answer, a save on the store', [plain('made')], true, [[0, 'ended']]],
    ['a plain save answered and flushing, a save on the store', [plain('answered')], true, []],
    ['two saves out, a save on the store: once the store answered both', [plain('asked'), plain('made')], true, [[1, 'answered'], [0, 'answered']]],
    ['a save on the store waiting, a plain save: once it was sent', [plain('asked'), onStore('made')], false, [[0, 'answered'], [1, 'asked']]],
    ['a save on the store sent, a plain save', [onStore('asked')], false, []],
    ['a save on the store waiting, another: once the store answered it', [onStore('made')], true, [[0, 'asked'], [0, 'answered']]],
    ['a save on the store sent and one waiting behind it, a plain save: once the later was sent', [onStore('asked'), onStore('made')], false, [[1, 'asked']]],
  ];
  it.each(cases)('%s', async (_name, earlier, onStoreSession, moves) => {
    const saves = new TicketSaves();
    const made = madeAsFar(saves, earlier);
    const { ready } = saves.make(session(7, 9), onStoreSession);
    if (moves.length === 0) {
      expect(ready).toBeUndefined();
      return;
    }
    for (const [at, stage] of moves) {
      expect(await settledYet(ready!)).toBe(false);
      saves.reached(made[at], stage);
    }
    expect(await settledYet(ready!)).toBe(true);
  });

  it("waits for no other ticket's saves", () => {
    const saves = new TicketSaves();
    madeAsFar(saves, [plain('made'), onStore('made')]);
    expect(saves.make(session(8), true).ready).toBeUndefined();
    expect(saves.make(session(9), false).ready).toBeUndefined();
  });
});

describe('what the store has not answered yet', () => {
  const cases: [string, Earlier[], number | undefined][] = [
    ['none made', [], undefined],
    ['one sent', [plain('asked')], 0],
    ['the later of two out', [plain('asked'), plain('made')], 1],
    ['the earlier, the later answered', [plain('asked'), plain('answered')], 0],
    ['none, both answered', [plain('answered'), onStore('answered')], undefined],
    ['none, one ended unanswered', [plain('ended')], undefined],
  ];
  it.each(cases)('%s', (_name, earlier, latest) => {
    const saves = new TicketSaves();
    const made = madeAsFar(saves, earlier);
    expect(saves.latestUnanswered(7)).toBe(latest === undefined ? undefined : made[latest]);
  });

  it('goes no stage back', () => {
    const saves = new TicketSaves();
    const [save] = madeAsFar(saves, [plain('answered')]);
    saves.reached(save, 'asked');
    expect(saves.latestUnanswered(7)).toBeUndefined();
  });
});

describe('saves out', () => {
  it('are out from when made until they ended, answered or not', () => {
    const saves = new TicketSaves();
    expect(saves.out(7)).toBe(false);
    const [first, second] = madeAsFar(saves, [plain('answered'), plain('made')]);
    saves.reached(first, 'ended');
    expect(saves.out(7)).toBe(true);
    saves.reached(second, 'ended');
    expect(saves.out(7)).toBe(false);
  });

  it('are waited for until every one ended, those made meanwhile too', async () => {
    const saves = new TicketSaves();
    const [first] = madeAsFar(saves, [plain('asked')]);
    const none = saves.allEnded(7);
    const { save: later } = saves.make(session(7, 1), false);
    saves.reached(first, 'ended');
    expect(await settledYet(none)).toBe(false);
    saves.reached(later, 'ended');
    expect(await settledYet(none)).toBe(true);
  });

  it('are waited for without busying the page while one answered still flushes', async () => {
    const saves = new TicketSaves();
    const [flushing] = madeAsFar(saves, [plain('answered')]);
    const none = saves.allEnded(7);
    // A wait that looped on what already resolved would never let this tick come.
    expect(await settledYet(none)).toBe(false);
    saves.reached(flushing, 'ended');
    expect(await settledYet(none)).toBe(true);
  });

  it('are none to wait for when none was made', async () => {
    expect(await settledYet(new TicketSaves().allEnded(7))).toBe(true);
  });
});
