// Each ticket's saves under way, one entry per save from when a flow makes it until the flow has
// its answer, flush included. Whether a save is out, what a new save waits for before it goes to
// the store and when none is out any more are all read from these entries.
import type { WorkSession } from './sessions';

/** How far a save went: made, sent to the store, answered by it, and its answer given to its flow. */
export type SaveStage = 'made' | 'asked' | 'answered' | 'ended';

const stages: readonly SaveStage[] = ['made', 'asked', 'answered', 'ended'];

/** One save of a ticket's session. */
export interface SaveUnderWay {
  readonly taskId: number;
  /** Made of the session the store holds once it answered the ticket's earlier saves. */
  readonly onStore: boolean;
  /** What the save sends to the store. */
  session: WorkSession;
}

interface Entry extends SaveUnderWay {
  stage: number;
  waiting: { stage: number; reached: () => void }[];
}

export class TicketSaves {
  private readonly byTicket = new Map<number, Entry[]>();

  /**
   * Records a save of the session and gives it with what it waits for before it goes to the
   * store, undefined when nothing: a save on the store's session waits for the store to answer
   * the ticket's earlier saves, and any other save for the one made last on the store's session
   * to go to the store, so that it takes in none of the later ones.
   */
  make(session: WorkSession, onStore: boolean): { save: SaveUnderWay; ready: Promise<void> | undefined } {
    const taskId = session.task_id;
    const earlier = this.of(taskId);
    const waitsFor = onStore ? earlier.filter((e) => e.stage < stageOf('answered')) : earlier.filter((e) => e.onStore && e.stage < stageOf('asked'));
    const waited = onStore ? 'answered' : 'asked';
    const save: Entry = { taskId, onStore, session, stage: stageOf('made'), waiting: [] };
    this.byTicket.set(taskId, [...earlier, save]);
    const ready = waitsFor.length === 0 ? undefined : Promise.all(waitsFor.map((e) => until(e, waited))).then(() => {});
    return { save, ready };
  }

  /** The save went as far as `stage`; a save that ended is under way no more, however far it went before. */
  reached(save: SaveUnderWay, stage: SaveStage): void {
    const entry = save as Entry;
    const at = stageOf(stage);
    if (at <= entry.stage) return;
    entry.stage = at;
    const due = entry.waiting.filter((w) => w.stage <= at);
    entry.waiting = entry.waiting.filter((w) => w.stage > at);
    if (stage === 'ended') this.drop(entry);
    for (const w of due) w.reached();
  }

  /** Whether a save of the ticket's session is under way. */
  out(taskId: number): boolean {
    return this.byTicket.has(taskId);
  }

  /** The ticket's save made last of those the store has not answered yet. */
  latestUnanswered(taskId: number): SaveUnderWay | undefined {
    return this.of(taskId)
      .filter((e) => e.stage < stageOf('answered'))
      .at(-1);
  }

  /** Resolves once no save of the ticket's session is under way, those made meanwhile included. */
  async allEnded(taskId: number): Promise<void> {
    // Each round waits for the ends of saves still out: an ended one has left the record.
    for (let out = this.of(taskId); out.length > 0; out = this.of(taskId)) {
      await Promise.all(out.map((e) => until(e, 'ended')));
    }
  }

  private of(taskId: number): Entry[] {
    return this.byTicket.get(taskId) ?? [];
  }

  private drop(entry: Entry): void {
    const left = this.of(entry.taskId).filter((e) => e !== entry);
    if (left.length > 0) this.byTicket.set(entry.taskId, left);
    else this.byTicket.delete(entry.taskId);
  }
}

function stageOf(stage: SaveStage): number {
  return stages.indexOf(stage);
}

function until(entry: Entry, stage: SaveStage): Promise<void> {
  const at = stageOf(stage);
  if (entry.stage >= at) return Promise.resolve();
  return new Promise((reached) => entry.waiting.push({ stage: at, reached }));
}
