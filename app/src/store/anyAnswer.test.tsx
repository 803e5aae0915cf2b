// Whatever JSON the service answers, the store reads it without throwing: every read lands, no
// load error appears where no call failed, the feed stays live and the values the views read
// keep their shapes.
import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { anyJson, anyRecord, anyRecords, seededRandom, seeds } from '../test/anyJson';
import { pass } from '../test/async';
import { authStatus } from '../test/auth';
import { installFakeShell } from '../test/fakeShell';
import { useStore } from './context';
import { StoreProvider } from './StoreProvider';
import type { Store } from './types';

const names = [
  'results', 'count', 'cursor', 'more', 'events', 'projects', 'program', 'counts', 'done',
  'archived', 'name', 'key', 'title', 'stage', 'stage_category', 'task_project_id', 'assignee_detail', 'display_name',
  'email', 'username', 'first_name', 'last_name', 'quibb_permissions', 'hide_done', 'done_days', 'workflows',
  'stages', 'category', 'position', 'workflow', 'board', 'color',
];

const shape = { names, keys: ['id', 'task', 'verb'] };

let store: Store;

function Probe() {
  store = useStore();
  return null;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const isId = (value: unknown) => typeof value === 'number' && Number.isFinite(value);

function expectSoundShapes(value: Store) {
  for (const list of [value.open, value.project?.tickets ?? [], value.labels, value.boards, value.programs]) {
    for (const item of list) expect(isId(item.id)).toBe(true);
  }
  for (const program of value.programs) for (const project of program.projects ?? []) expect(isId(project.id)).toBe(true);
  for (const event of [...value.recent, ...value.feed.events]) {
    expect([isId(event.id), isId(event.task), typeof event.verb]).toEqual([true, true, 'string']);
  }
  for (const person of [...value.people, ...Object.values(value.assignable).flat()]) {
    expect([isId(person.id), typeof person.name]).toEqual([true, 'string']);
  }
  for (const count of Object.values(value.doneCounts)) expect(typeof count).toBe('number');
}

it.each(seeds(40))('reads any answer of the service (seed %i)', async (seed) => {
  const next = seededRandom(seed);
  const shell = installFakeShell();
  // Lists come as lists of odd records, or in an object of odd members whose lists hold them, or as anything at all.
  const lists = ['results', 'events', 'stages', 'workflows', 'projects'];
  shell.answer('api_get', () => {
    const kind = next(3);
    if (kind === 0) return anyRecords(next, shape);
    if (kind === 1) return anyJson(next, names);
    return { ...anyRecord(next, shape), ...Object.fromEntries(lists.map((list) => [list, anyRecords(next, shape)])) };
  });
  const view = render(
    <StoreProvider auth={authStatus({ kind: 'key' })} settings={{ poll_seconds: 30 }}>
      <Probe />
    </StoreProvider>,
  );
  await pass();
  for (const id of [1, 2, 7]) {
    await act(async () => {
      store.showProject(id);
      store.loadAssignable(id);
      await store.loadOlderChanges();
    });
    await pass(5_000);
  }
  await act(() => store.refresh());
  expect(store.loadError).toBe('');
  expect(store.project?.error).toBe('');
  expect(store.live).toBe('feed');
  expectSoundShapes(store);
  view.unmount();
});
