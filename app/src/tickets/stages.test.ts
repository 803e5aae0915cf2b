import { expect, it } from 'vitest';
import { orderStages } from './stages';

it('orders stages by their workflow, then by position, unlisted workflows last', () => {
  const reply = {
    workflows: [
      { id: 7, board: 70 },
      { id: 5, board: 50 },
    ],
    stages: [
      { id: 1, workflow: 5, position: 1 },
      { id: 2, workflow: 9, position: 0 },
      { id: 3, workflow: 7, position: 2 },
      { id: 4, workflow: 7, position: 1 },
      { id: 5, workflow: 5, position: 0 },
    ],
  };
  const ordered = orderStages(reply);
  expect(ordered.stages.map((s) => s.id)).toEqual([4, 3, 5, 1, 2]);
  expect(ordered.board).toBe(70);
  expect(ordered.createWorkflow).toBe(7);
});

it('has no board and no workflow to create in without workflows', () => {
  expect(orderStages({ stages: [] })).toEqual({ stages: [], board: null, createWorkflow: null });
});
