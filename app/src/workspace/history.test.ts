import { describe, expect, it } from 'vitest';
import type { View } from '../nav';
import { backStackLimit, goBack, goTo, startPlace, type Place } from './history';

const home: View = { kind: 'home' };
const mine: View = { kind: 'mine' };
const board: View = { kind: 'project', projectId: 4, mode: 'board' };
const walk = (views: View[], from: Place = startPlace) => views.reduce(goTo, from);

describe('goTo', () => {
  const rows: [name: string, views: View[], view: View, backStack: View[]][] = [
    ['the view already shown adds no entry', [home], home, []],
    ['an equal view written afresh adds no entry', [mine, { kind: 'mine' }], mine, [home]],
    ['an absent optional field is the same view', [{ kind: 'suggestions' }, { kind: 'suggestions', task: undefined }], { kind: 'suggestions' }, [home]],
    ['another view adds the one left', [mine], mine, [home]],
    ['another mode of the same project replaces it', [mine, board, { ...board, mode: 'list' }], { ...board, mode: 'list' }, [home, mine]],
    ['a focus in the same project replaces it', [board, { ...board, focus: 9 }], { ...board, focus: 9 }, [home]],
    ['another project adds an entry', [board, { ...board, projectId: 5 }], { ...board, projectId: 5 }, [home, board]],
  ];

  it.each(rows)('%s', (_name, views, view, backStack) => {
    expect(walk(views)).toEqual({ view, backStack });
  });

  it('keeps the newest 50 views: after 51 steps Home is gone', () => {
    const programs = Array.from({ length: 51 }, (_, i): View => ({ kind: 'program', programId: i + 1 }));
    const place = walk(programs);
    expect(place.backStack).toHaveLength(backStackLimit);
    expect(place.backStack[0]).toEqual({ kind: 'program', programId: 1 });
    expect(place.backStack.at(-1)).toEqual({ kind: 'program', programId: 50 });
  });

  it('returns the very same place when nothing changes, so nothing re-renders', () => {
    const place = walk([mine]);
    expect(goTo(place, { kind: 'mine' })).toBe(place);
  });
});

describe('goBack', () => {
  it('returns to the newest view left, and forgets the one it leaves', () => {
    const place = goBack(walk([mine, board, { ...board, mode: 'list' }]));
    expect(place).toEqual({ view: mine, backStack: [home] });
    expect(goBack(place)).toEqual(startPlace);
  });

  it('does nothing with an empty history', () => {
    expect(goBack(startPlace)).toBe(startPlace);
  });
});
