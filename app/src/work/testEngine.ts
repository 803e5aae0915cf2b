// A work engine over the fake shell, with a world and state setters that record what they get.
import { vi } from 'vitest';
import { tkhClientFor, type HookStatus } from '../tkh';
import type { Ticket } from '../tickets';
import { WorkEngine, type EngineWorld } from './engine';
import type { Gates, Turn, WorkSession } from './sessions';

export interface Shown {
  sessions: WorkSession[][];
  toasts: { kind: string; title: string; body?: string; taskId?: number }[];
  remote: unknown[][];
  remoteError: string[];
  transcripts: Record<string, readonly Turn[]>;
  gates: Record<string, Gates>;
  steps: [number, number | null][];
  launchErrors: [number, string | null][];
  setup: (Ticket | null)[];
  transcriptTask: (number | null)[];
}

export function testWorld(fields: Partial<EngineWorld> = {}): EngineWorld {
  return {
    settings: {},
    org: 'acme',
    projects: [],
    meId: 1,
    me: { id: 1 },
    projectById: new Map(),
    setBanner: vi.fn(),
    upsert: vi.fn(),
    agentFor: () => 'veldra',
    foldersFor: () => [],
    chooseFolder: vi.fn(async () => ({})),
    ...fields,
  };
}

export function testEngine(world: () => EngineWorld, { now = () => 1000, sleep = async () => {} } = {}) {
  const shown: Shown = {
    sessions: [],
    toasts: [],
    remote: [],
    remoteError: [],
    transcripts: {},
    gates: {},
    steps: [],
    launchErrors: [],
    setup: [],
    transcriptTask: [],
  };
  const engine = new WorkEngine({
    tkh: tkhClientFor(false),
    world,
    now,
    sleep,
    set: {
      sessions: (list) => shown.sessions.push(list),
      remote: (runs) => shown.remote.push(runs),
      remoteError: (text) => shown.remoteError.push(text),
      tkh: () => {},
      catalog: () => {},
      toast: (t) => shown.toasts.push(t),
      transcript: (conversation, change) => (shown.transcripts[conversation] = change(shown.transcripts[conversation] ?? [])),
      gates: (conversation, gates) => (shown.gates[conversation] = gates),
      startStep: (taskId, step) => shown.steps.push([taskId, step]),
      launching: () => {},
      launchError: (taskId, why) => shown.launchErrors.push([taskId, why]),
      setup: (t) => shown.setup.push(t),
      transcriptTask: (taskId) => shown.transcriptTask.push(taskId),
    },
  });
  return { engine, shown };
}

export const connected: HookStatus = {
  status: 'connected',
  tkh_path: '/opt/tkh',
  hook_file: '',
  protocol: 1,
  features: [],
  client: null,
  error: null,
};
