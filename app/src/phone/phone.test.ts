import { describe, expect, it } from 'vitest';
import { clampIndex, initialColumn, isAndroidAgent, swipeDirection } from './phone';

describe('isAndroidAgent', () => {
  it.each([
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['AndroidBuild/1.0', false],
  ])('%j: %s', (agent, expected) => {
    expect(isAndroidAgent(agent)).toBe(expected);
  });
});

describe('swipeDirection', () => {
  it.each([
    [-60, 10, undefined, 1],
    [60, 10, undefined, -1],
    [-60, 45, undefined, 0],
    [-49, 0, undefined, 0],
    [-30, 0, 20, 1],
    [Number.NaN, 0, undefined, 0],
    [-60, Number.POSITIVE_INFINITY, undefined, 0],
  ])('(%f, %f, min %j) gives %i', (dx, dy, min, expected) => {
    expect(swipeDirection(dx, dy, min)).toBe(expected);
  });
});

describe('clampIndex', () => {
  it.each([
    [5, 3, 2],
    [-1, 3, 0],
    [1.7, 3, 1],
    [2, 0, 0],
    [Number.NaN, 3, 0],
  ])('(%f, %i) gives %i', (index, count, expected) => {
    expect(clampIndex(index, count)).toBe(expected);
  });
});

describe('initialColumn', () => {
  const columns = [
    { id: 1, category: 'todo' },
    { id: 2, category: 'in_progress' },
    { id: 3, category: 'review' },
  ];

  it.each([
    ['no columns', [], [{ id: 9, stage: 1 }], undefined, 0],
    ['no tickets at all', columns, [], undefined, 0],
    ['the selected ticket wins over busy in-progress columns', columns, [{ id: 8, stage: 2 }, { id: 9, stage: 3 }], 9, 2],
    ['a selected ticket outside the columns', columns, [{ id: 8, stage: 2 }, { id: 9, stage: 7 }], 9, 1],
    ['the first busy in-progress column', columns, [{ id: 7, stage: 1 }, { id: 8, stage: 2 }], null, 1],
    ['else the first busy column', columns, [{ id: 7, stage: 3 }], undefined, 2],
  ])('%s', (_name, cols, tickets, selected, expected) => {
    expect(initialColumn(cols, tickets, selected)).toBe(expected);
  });
});
