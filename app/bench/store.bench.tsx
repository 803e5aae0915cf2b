// The store's work for a full refresh of a large organisation, and for one batch of the
// change feed naming 25 tickets, against a bridge that answers at once. Prints the time per
// run and the commands each run sends.
import { act, render } from '@testing-library/preact';
import { afterAll, bench, describe, vi } from 'vitest';
import type { Ticket } from '../src/tickets';
import { StoreProvider, useStore, type Store } from '../src/store';
import { installFakeShell } from '../src/test/fakeShell';
import { authStatus } from '../src/test/auth';

const openTickets = 5_000;
const projectsPerProgram = 5;
const programCount = 20;
const batchTickets = 25;

const ticket = (id: number, stage = 2): Ticket => ({
  id,
  key: `MIL-${id}`,
  title: `Ticket ${id}`,
  stage,
  stage_name: 'Doing',
  stage_category: 'in_progress',
  task_project_id: 1 + (id % (programCount * projectsPerProgram)),
  archived: false,
  assignee_detail: { id: id % 40, display_name: `Person ${id % 40}` },
});

const programs = Array.from({ length: programCount }, (_, p) => ({
  id: p + 1,
  name: `Program ${p + 1}`,
  key: `P${p + 1}`,
  projects: Array.from({ length: projectsPerProgram }, (_, j) => ({
    id: 1 + p * projectsPerProgram + j,
    name: `Project ${j}`,
  })),
}));
const progress = {
  projects: programs.flatMap((p) => p.projects.map((j) => ({ id: j.id, program: p.id, counts: { done: 3 } }))),
};
const open = Array.from({ length: openTickets }, (_, i) => ticket(i + 1));

/** Each feed poll answers the next 25 tickets, each moved to another stage. */
let cursor = 100;
function changes(query: Record<string, string>) {
  if (query.before) return { cursor: 0, more: false, events: [] };
  if (query.after === undefined) return { cursor, more: false, events: [] };
  const after = Number(query.after);
  const events = Array.from({ length: batchTickets }, (_, i) => ({
    id: after + i + 1,
    task: 1 + ((after + i) % openTickets),
    verb: 'stage_changed',
  }));
  cursor = after + batchTickets;
  return { cursor, more: false, events };
}

const answers: Record<string, (query: Record<string, string>) => unknown> = {
  '/api/auth/me/': () => ({ id: 1, first_name: 'Ada', last_name: 'Lovelace' }),
  '/api/programs/': () => structuredClone(programs),
  // Fresh records at every answer, as the bridge parses them anew.
  '/api/tickets/': () => ({ count: open.length, results: open.map((t) => ({ ...t })) }),
  '/api/dashboard/': () => ({ open: open.length }),
  '/api/labels/': () => [{ id: 1, name: 'bug' }],
  '/api/progress/': () => progress,
  '/api/saved-boards/': () => [],
  '/api/changes/': changes,
};

const shell = installFakeShell();
shell.answer('api_get', (args) => {
  const query = Object.fromEntries(args.query ?? []);
  const id = /^\/api\/tickets\/(\d+)\/$/.exec(args.path)?.[1];
  return id ? ticket(Number(id), 3) : answers[args.path](query);
});

let store: Store;
function Probe() {
  store = useStore();
  return null;
}

vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
render(
  <StoreProvider auth={authStatus({ kind: 'key' })} settings={{ poll_seconds: 30 }}>
    <Probe />
  </StoreProvider>,
);
await act(async () => {
  await vi.advanceTimersByTimeAsync(0);
});

const sent: Record<string, number[]> = {};
/** Runs the work and notes how many commands it sent. */
async function counted(name: string, work: () => Promise<unknown>) {
  const before = shell.calls.length;
  await act(async () => {
    await work();
  });
  (sent[name] ??= []).push(shell.calls.length - before);
}

const fullRefresh = `full refresh of ${openTickets} open tickets`;
const eventBatch = `event batch of ${batchTickets} tickets`;

describe('store', () => {
  bench(fullRefresh, () => counted(fullRefresh, () => store.refresh()));
  bench(eventBatch, () => counted(eventBatch, () => vi.advanceTimersByTimeAsync(5_000)));
});

/** The count most runs sent; a run that the ten-minute refresh timer fell into sends more. */
function usual(counts: number[]): number {
  const often = new Map<number, number>();
  for (const count of counts) often.set(count, (often.get(count) ?? 0) + 1);
  return [...often].sort((a, b) => b[1] - a[1])[0][0];
}

afterAll(() => {
  for (const [name, counts] of Object.entries(sent)) {
    const most = Math.max(...counts);
    console.log(`${name}: ${usual(counts)} commands per run (at most ${most}), ${store.open.length} open held`);
  }
});
