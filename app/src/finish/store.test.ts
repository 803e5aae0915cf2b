import { describe, expect, it } from 'vitest';
import { newFinishRun } from './reducer';
import { storedRunsOf } from './store';

const day = 24 * 60 * 60_000;
const now = 100 * day;
const state = newFinishRun({ repo: 'acme/web', branch: 'feat', base: 'main' });
const entry = (task: number, savedAt: number, extra: object = {}) => ({ task, key: `ABC-${task}`, title: 't', state, posting: null, saved_at: savedAt, ...extra });
let stored: unknown = null;
const store = (value: unknown) => (stored = value);
const tasks = () => storedRunsOf(stored, now).map((r) => r.task);

describe('storedRunsOf', () => {
  it.each([
    ['nothing', null],
    ['not a list', { task: 1 }],
  ])('gives no runs for %s', (_name, value) => {
    store(value);
    expect(tasks()).toEqual([]);
  });

  it('drops a run older than 7 days and keeps the later of two for a ticket', () => {
    store([entry(1, now - 7 * day - 1), entry(2, now - 7 * day), entry(3, now - 5), entry(3, now - 1, { title: 'later' }), entry(3, now - 9)]);
    expect(tasks()).toEqual([3, 2]);
    expect(storedRunsOf(stored, now)[0].title).toBe('later');
  });

  it.each([
    ['a task that is not a whole number above 0', { task: 0 }],
    ['a key that is not text', { key: 7 }],
    ['a state without a target', { state: { steps: state.steps } }],
    ['a state missing a step', { state: { ...state, steps: { ...state.steps, comment: undefined } } }],
    ['a step in an unknown state', { state: { ...state, steps: { ...state.steps, pr: { state: 'odd', note: '' } } } }],
  ])('drops %s', (_name, fields) => {
    store([{ ...entry(1, now), ...fields }]);
    expect(tasks()).toEqual([]);
  });

  it('keeps the newest 20', () => {
    store(Array.from({ length: 25 }, (_, i) => entry(i + 1, now - i)));
    expect(tasks()).toEqual(Array.from({ length: 20 }, (_, i) => i + 1));
  });

  it.each([
    [{ kind: 'go_ahead', body: 'b', who: 'Ada', at: 'x' }, { kind: 'go_ahead', body: 'b', who: 'Ada', at: 'x' }],
    [{ kind: 'result', body: 'b', who: 3 }, { kind: 'result', body: 'b' }],
    [{ kind: 'other', body: 'b' }, null],
    [{ kind: 'result' }, null],
  ])('keeps the posting %j as %j', (posting, expected) => {
    store([entry(1, now, { posting })]);
    expect(storedRunsOf(stored, now)[0].posting).toEqual(expected);
  });

  it('lays the stored fields over a new run', () => {
    const partial: Partial<typeof state> = { ...state, mergeCommit: 'abcdef1' };
    delete partial.pr;
    store([entry(1, now, { state: partial })]);
    expect(storedRunsOf(stored, now)[0].state).toEqual({ ...state, mergeCommit: 'abcdef1' });
  });
});
