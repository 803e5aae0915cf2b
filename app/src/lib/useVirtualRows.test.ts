import { describe, expect, it } from 'vitest';
import { itemWindow } from './useVirtualRows';

const tens = (count: number) => Array.from({ length: count }, () => 10);

describe('itemWindow', () => {
  it.each<[string, readonly number[], number, number, number, [number, number, number, number]]>([
    ['draws the view and the overscan below it at the top', tens(100), 0, 50, 2, [0, 7, 0, 930]],
    ['draws the overscan either side in the middle, from an item that ends at the view', tens(100), 500, 50, 2, [47, 57, 470, 430]],
    ['counts an item the view cuts into', tens(100), 505, 50, 0, [50, 56, 500, 440]],
    ['ends at the last item at the bottom', tens(100), 950, 50, 2, [92, 100, 920, 0]],
    ['draws the last items when the view is past the end', tens(10), 400, 50, 2, [8, 10, 80, 0]],
    ['draws every item that fits', tens(3), 0, 50, 2, [0, 3, 0, 0]],
    ['sums uneven pitches', [10, 30, 5, 40, 10], 20, 30, 0, [1, 4, 10, 10]],
    ['draws every item of no height', [0, 0, 0], 0, 50, 0, [0, 3, 0, 0]],
    ['draws nothing of no items', [], 0, 50, 2, [0, 0, 0, 0]],
  ])('%s', (_, pitches, top, height, overscan, [start, end, before, after]) => {
    expect(itemWindow(pitches, top, height, overscan)).toEqual({ start, end, before, after });
  });
});
