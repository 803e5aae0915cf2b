// Mounts the autopilot's loop for the life of the workspace; it shows nothing.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { api } from '../api';
import { useStore, type Store } from '../store';
import type { Ticket } from '../tickets';
import { autopilotTickMs, normalizeAutopilot } from './autopilot';
import { createAutopilotRunner, type ClaimAnswer } from './autopilotLoop';
import { useWork, type WorkValue } from './context';

/** The names of a ticket's labels, whether the record lists them by id or as objects. */
export function ticketLabelNames(t: Ticket, labels: Store['labels']): string[] {
  const listed = Array.isArray(t.labels) ? (t.labels as unknown[]) : [];
  return listed.flatMap((label) => {
    if (typeof label === 'number') return labels.filter((l) => l.id === label).map((l) => l.name);
    const name = (label as { name?: unknown } | null)?.name;
    return typeof name === 'string' ? [name] : [];
  });
}

export function AutopilotRunner() {
  const work = useWork();
  const store = useStore();
  const latest = useRef({ work, store });
  latest.current = { work, store };
  const autopilot = normalizeAutopilot((work.settings ?? store.settings)?.autopilot);

  const runner = useMemo(
    () =>
      createAutopilotRunner({
        now: () => Date.now(),
        settings: () => {
          const { work: w, store: s } = latest.current;
          return normalizeAutopilot((w.settings ?? s.settings)?.autopilot);
        },
        signedIn: () => !!latest.current.store.me,
        tkhConnected: () => latest.current.work.tkh?.status === 'connected',
        deskId: () => latest.current.work.desk?.id ?? null,
        sessions: () => latest.current.work.sessions.list(),
        starting: (taskId) => isStarting(latest.current.work, taskId),
        labelNames: (t) => ticketLabelNames(t, latest.current.store.labels),
        idle: () => api.desks.idle(),
        next: (deskId) => api.autopilot.next(deskId) as Promise<ClaimAnswer>,
        release: (claimId, reason) => api.autopilot.release(claimId, reason),
        ticket: (id) => api.ticket(id),
        startWork: (t, options) => latest.current.work.startWork(t, options),
      }),
    [],
  );

  useEffect(() => {
    const timer = setInterval(() => void runner.tick(), autopilotTickMs);
    return () => clearInterval(timer);
  }, [runner]);

  // Mounting and every change of the autopilot's settings tick at once, without the back-off.
  const { mode, idle_minutes, max_runs, finish_running, board } = autopilot;
  useEffect(() => {
    runner.reset();
    void runner.tick();
  }, [runner, mode, idle_minutes, max_runs, finish_running, board]);

  return null;
}

function isStarting(work: WorkValue, taskId: number): boolean {
  return work.startStep[taskId] !== undefined || !!work.launching[taskId];
}
