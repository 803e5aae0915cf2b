import { describe, expect, it } from 'vitest';
import { eventTargets, mergeNewer, mergeOlder } from './changes';
import type { ChangeEvent } from './types';

const e = (id: number, task = id, verb = 'updated'): ChangeEvent => ({ id, task, verb });
const ids = (events: ChangeEvent[]) => events.map((event) => event.id);

describe('mergeOlder and mergeNewer', () => {
  it.each([
    ['older adds what is missing, newest first', mergeOlder([e(5), e(3)], [e(4), e(3), e(1)]), [5, 4, 3, 1]],
    ['older is cut to the limit', mergeOlder([e(5)], [e(4), e(3)], 2), [5, 4]],
    ['newer merges, newest first', mergeNewer([e(2), e(1)], [e(3), e(2)]), [3, 2, 1]],
    ['newer is cut to 40 by default', mergeNewer([], Array.from({ length: 45 }, (_, i) => e(i + 1))).length, 40],
  ])('%s', (_name, got, expected) => expect(Array.isArray(got) ? ids(got) : got).toEqual(expected));

  it('keeps the held event on an older page and takes the newer one on a newer page', () => {
    const held = { ...e(3), verb: 'held' };
    const other = { ...e(3), verb: 'other' };
    expect(mergeOlder([held], [other])[0].verb).toBe('held');
    expect(mergeNewer([held], [other])[0].verb).toBe('other');
  });
});

describe('eventTargets', () => {
  const many = (count: number) => Array.from({ length: count }, (_, i) => e(i + 1));

  it.each([
    ['updates are fetched', [e(1, 10), e(2, 11)], { remove: [], refetch: [10, 11], full: false }],
    ['update then trash removes', [e(1, 10), e(2, 10, 'trashed')], { remove: [10], refetch: [], full: false }],
    ['trash then update fetches', [e(1, 10, 'trashed'), e(2, 10)], { remove: [], refetch: [10], full: false }],
    ['a ticket counts once', [e(1, 10), e(2, 10), e(3, 10)], { remove: [], refetch: [10], full: false }],
    ['nothing', [], { remove: [], refetch: [], full: false }],
  ])('%s', (_name, events, expected) => expect(eventTargets(events)).toEqual(expected));

  it.each([
    [25, false],
    [26, true],
  ])('%i tickets to fetch: full refresh %s', (count, full) => {
    expect(eventTargets(many(count)).full).toBe(full);
  });

  it('counts only the tickets to fetch against the limit', () => {
    const trashed = many(30).map((event) => ({ ...event, verb: 'trashed' }));
    expect(eventTargets([...trashed, e(31)]).full).toBe(false);
  });
});
