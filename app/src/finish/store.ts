// The runs of Finish the work: one per ticket, kept outside the views and in the native store per
// organisation, so that a run goes on while its ticket is closed and after a restart. That store
// writes its file before it answers, where local storage would reach the disk only a moment
// later: a run saved just before a go-ahead must outlive a crash just after it.
import { useEffect, useReducer } from 'preact/hooks';
import { api } from '../api';
import { isRecord } from '../lib';
import { newFinishRun } from './reducer';
import { stepNames, stepStates, type FinishTarget, type Posting, type Run, type RunState } from './types';

const keptMs = 7 * 24 * 60 * 60_000;
const keptRuns = 20;
/** Where a restored run's version starts, above any it had before the restart. */
const restoredVersion = 1_000_000;

export interface StoredRun {
  task: number;
  key: string;
  title: string;
  state: RunState;
  posting: Posting | null;
  saved_at: number;
}

let org = '';
/** The organisation whose stored runs were read: before that a save would write over them. */
let loadedOrg = '';
const runs = new Map<number, Run>();
/** The life of each run: a new one begins on start, dismissal and a change of organisation, so
 * answers to an earlier life are dropped. */
const lives = new Map<number, object>();
const subscribers = new Set<(task: number) => void>();

export function runOf(task: number): Run | null {
  return runs.get(task) ?? null;
}

export function lifeOf(task: number): object | undefined {
  return lives.get(task);
}

function notify(task: number) {
  for (const tell of subscribers) tell(task);
}

function stored(run: Run): StoredRun {
  return { task: run.task, key: run.key, title: run.title, state: run.state, posting: run.posting, saved_at: run.savedAt };
}

/** Writes every run of the organisation; a refused write costs only the resume after a restart. */
export function saveRuns() {
  if (!org || loadedOrg !== org) return;
  api.saveFinishRuns(org, [...runs.values()].map(stored)).catch(() => {});
}

/** Replaces a run's members; every change raises its version and saves all runs. */
export function patchRun(task: number, changes: Partial<Run>): Run | null {
  const run = runs.get(task);
  if (!run) return null;
  const next = { ...run, ...changes, v: run.v + 1, savedAt: Date.now() };
  runs.set(task, next);
  saveRuns();
  notify(task);
  return next;
}

function stopTimer(run: Run | undefined) {
  if (run?.timer) clearTimeout(run.timer);
}

/** Adds a run in a new life, ending an earlier run of the ticket. */
export function putRun(run: Run): object {
  stopTimer(runs.get(run.task));
  const life = {};
  lives.set(run.task, life);
  runs.set(run.task, { ...run, savedAt: Date.now() });
  saveRuns();
  notify(run.task);
  return life;
}

export function newRun(task: number, key: string, title: string, target: FinishTarget): Run {
  return {
    task,
    key,
    title,
    state: newFinishRun(target),
    busy: false,
    timer: null,
    error: '',
    posting: null,
    v: 0,
    savedAt: Date.now(),
  };
}

export function removeRun(task: number) {
  stopTimer(runs.get(task));
  runs.delete(task);
  lives.delete(task);
  saveRuns();
  notify(task);
}

/** Keeps the runs of `next` from now on; the runs of another organisation stop. */
export function switchFinishOrg(next: string) {
  if (next === org) return;
  const ended = [...runs.values()];
  for (const run of ended) stopTimer(run);
  runs.clear();
  lives.clear();
  org = next;
  loadedOrg = '';
  for (const run of ended) notify(run.task);
}

export function finishOrg(): string {
  return org;
}

export function useFinishRun(task: number): Run | null {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const tell = (changed: number) => changed === task && rerender(0);
    subscribers.add(tell);
    return () => void subscribers.delete(tell);
  }, [task]);
  return runOf(task);
}

const isText = (value: unknown): value is string => typeof value === 'string';

function storedState(value: unknown): RunState | null {
  if (!isRecord(value) || !isRecord(value.target) || !isRecord(value.steps)) return null;
  const { repo, branch, base } = value.target;
  if (!isText(repo) || !isText(branch) || !isText(base)) return null;
  const steps = value.steps;
  const stepsValid = stepNames.every((name) => {
    const step = steps[name];
    return isRecord(step) && stepStates.includes(step.state as never) && isText(step.note);
  });
  if (!stepsValid) return null;
  return { ...newFinishRun({ repo, branch, base }), ...(value as Partial<RunState>) };
}

function storedPosting(value: unknown): Posting | null {
  if (!isRecord(value) || (value.kind !== 'go_ahead' && value.kind !== 'result') || !isText(value.body)) return null;
  return {
    kind: value.kind,
    body: value.body,
    ...(isText(value.who) ? { who: value.who } : {}),
    ...(isText(value.at) ? { at: value.at } : {}),
  };
}

function storedRun(value: unknown, now: number): StoredRun | null {
  if (!isRecord(value)) return null;
  const { task, key, title, saved_at: savedAt } = value;
  if (typeof task !== 'number' || !Number.isInteger(task) || task <= 0 || !isText(key) || !isText(title)) return null;
  if (typeof savedAt !== 'number' || now - savedAt > keptMs) return null;
  const state = storedState(value.state);
  return state && { task, key, title, state, posting: storedPosting(value.posting), saved_at: savedAt };
}

/** The stored runs worth resuming: readable, at most 7 days old, the latest per ticket, the
 * newest 20. */
export function storedRunsOf(value: unknown, now = Date.now()): StoredRun[] {
  if (!Array.isArray(value)) return [];
  const latest = new Map<number, StoredRun>();
  for (const entry of value) {
    const run = storedRun(entry, now);
    const known = run && latest.get(run.task);
    if (run && (!known || run.saved_at > known.saved_at)) latest.set(run.task, run);
  }
  return [...latest.values()].sort((a, b) => b.saved_at - a.saved_at).slice(0, keptRuns);
}

/** Reads the organisation's stored runs worth resuming; saves may write over them from then on.
 * None when the organisation changed meanwhile or they could not be read (and then nothing is
 * saved, so that they stay for the next start). */
export async function loadStoredRuns(): Promise<StoredRun[]> {
  const forOrg = org;
  if (!forOrg) return [];
  let value: unknown;
  try {
    value = await api.finishRuns(forOrg);
  } catch {
    return [];
  }
  if (forOrg !== org) return [];
  loadedOrg = forOrg;
  return storedRunsOf([...(Array.isArray(value) ? value : []), ...takeRunsFromLocalStorage(forOrg)]);
}

/** Runs an earlier version kept in local storage, taken over once: resuming saves them natively. */
function takeRunsFromLocalStorage(forOrg: string): unknown[] {
  const key = `brindle.finish.runs.${forOrg}`;
  const text = localStorage.getItem(key);
  if (text === null) return [];
  localStorage.removeItem(key);
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

/** Adds a stored run that its ticket has no run for; its life, or none. */
export function restoreRun(entry: StoredRun): object | null {
  if (runs.has(entry.task)) return null;
  const { saved_at: savedAt, ...kept } = entry;
  return putRun({ ...kept, busy: false, timer: null, error: '', v: restoredVersion, savedAt });
}
