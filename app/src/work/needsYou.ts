// How many runs wait for this person: the sessions here that wait, and the service's waiting
// runs this person started that no session here stands for.
import type { ServerRun } from './runs';
import type { WorkSession } from './sessions';

interface StartedRun extends ServerRun {
  started_by?: unknown;
}

export function countNeedsYou(sessions: readonly WorkSession[], remote: readonly StartedRun[], meId: number | null): number {
  const ours = new Set(sessions.flatMap((s) => [s.conversation, s.server_conversation]).filter(Boolean));
  const waitingHere = sessions.filter((s) => s.status === 'waiting').length;
  const waitingElsewhere = remote.filter(
    (run) => run.status === 'waiting' && meId !== null && run.started_by === meId && !ours.has(run.conversation as string),
  ).length;
  return waitingHere + waitingElsewhere;
}
