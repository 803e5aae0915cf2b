// The autopilot's loop: at each tick it asks the rules whether this computer may take more work,
// claims a ticket from the service for this desk, starts it unattended, and releases the claim
// again when the start did not happen. Everything it reads or calls comes through its world, so
// the loop itself holds no more than its back-off and whether a tick is running.
import type { IdleStatus } from '../api';
import { errorText } from '../errors';
import { firstChars } from '../lib';
import type { Ticket } from '../tickets';
import {
  autopilotGate,
  backoffUntil,
  isOwnerBack,
  isSpendCapText,
  setOwnerPresence,
  spendCapPauseMs,
  type AutopilotSettings,
} from './autopilot';
import type { StartOptions, StartResult } from './context';
import { isLive } from './runs';

/** The label of tickets that are their owner's own to-do; the autopilot leaves them alone. */
export const ownerTodoLabel = 'owner-todo';
export const ownerTodoWhy = "it is the owner's own to-do (labelled owner-todo); autopilot leaves it to them.";
export const inFlightWhy = 'it is already being worked on this computer.';
const startFailedWhy = 'the start failed';
const releaseReasonChars = 280;

export interface ClaimAnswer {
  claim?: { id: number; desk_id: number | null } | null;
  ticket?: { id: number } | null;
  model?: string | null;
  reason?: string | null;
}

/** What the runner reads and calls; every read gives the latest value. */
export interface RunnerWorld {
  now: () => number;
  settings: () => AutopilotSettings;
  signedIn: () => boolean;
  tkhConnected: () => boolean;
  deskId: () => number | null;
  sessions: () => readonly { task_id: number; status?: unknown; trigger?: string }[];
  /** A start of the ticket is under way here but has no live session yet. */
  starting: (taskId: number) => boolean;
  /** The names of the ticket's labels. */
  labelNames: (t: Ticket) => readonly string[];
  idle: () => Promise<IdleStatus>;
  next: (deskId: number) => Promise<ClaimAnswer>;
  release: (claimId: number, reason: string) => Promise<unknown>;
  ticket: (id: number) => Promise<Ticket>;
  startWork: (t: Ticket, options: StartOptions) => Promise<StartResult>;
}

export interface AutopilotRunner {
  /** One decision; a tick that is due while another runs is dropped. */
  tick: () => Promise<void>;
  /** Forgets the back-off, as after a change of the autopilot's settings. */
  reset: () => void;
}

export function isOwnerTodo(labelNames: readonly string[]): boolean {
  return labelNames.some((name) => name.trim().toLowerCase() === ownerTodoLabel);
}

export function createAutopilotRunner(world: RunnerWorld): AutopilotRunner {
  let notBefore = 0;
  let busy = false;

  const pauseOnSpendCap = (why: string) => {
    if (isSpendCapText(why)) notBefore = world.now() + spendCapPauseMs;
  };

  async function idleSeconds(settings: AutopilotSettings): Promise<number | null> {
    if (settings.mode !== 'idle') return null;
    const status = await world.idle().catch(() => null);
    return typeof status?.seconds === 'number' ? status.seconds : null;
  }

  // The hard stops hold here, whatever the service hands out: no second run of a ticket, and
  // nothing that is the owner's own to-do.
  async function start(answer: ClaimAnswer & { claim: { id: number; desk_id: number | null }; ticket: { id: number } }) {
    const t = await world.ticket(answer.ticket.id);
    const busyHere = world.starting(t.id) || world.sessions().some((s) => s.task_id === t.id && isLive(s));
    if (busyHere) return { ok: false, why: inFlightWhy };
    if (isOwnerTodo(world.labelNames(t))) return { ok: false, why: ownerTodoWhy };
    return world.startWork(t, {
      unattended: true,
      ...(answer.model ? { choice: { model: answer.model } } : {}),
      autopilot: { claim: answer.claim.id, desk: answer.claim.desk_id },
    });
  }

  async function claimAndStart(): Promise<void> {
    const settings = world.settings();
    const idle = await idleSeconds(settings);
    setOwnerPresence(isOwnerBack(settings, idle), settings.finish_running);
    const running = world.sessions().filter((s) => s.trigger === 'autopilot' && isLive(s)).length;
    const gate = autopilotGate({
      phone: false,
      settings,
      signedIn: world.signedIn(),
      tkhConnected: world.tkhConnected(),
      idleSeconds: idle,
      running,
      notBefore,
      now: world.now(),
    });
    const deskId = world.deskId();
    if (!gate.ask || deskId === null) return;
    const answer = await world.next(deskId);
    if (!answer?.claim || !answer.ticket) {
      notBefore = backoffUntil(answer?.reason, world.now());
      return;
    }
    const claimed = { ...answer, claim: answer.claim, ticket: answer.ticket };
    const result = await start(claimed).catch((failure: unknown) => ({ ok: false, why: errorText(failure) }));
    if (result.ok) return;
    const why = result.why || startFailedWhy;
    await world.release(claimed.claim.id, firstChars(why, releaseReasonChars)).catch(() => {});
    pauseOnSpendCap(why);
  }

  return {
    async tick() {
      if (busy) return;
      busy = true;
      try {
        await claimAndStart();
      } catch (failure) {
        pauseOnSpendCap(errorText(failure));
      } finally {
        busy = false;
      }
    },
    reset() {
      notBefore = 0;
    },
  };
}
