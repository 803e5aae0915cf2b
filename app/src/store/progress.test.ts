import { describe, expect, it } from 'vitest';
import { doneCountsOf } from './progress';

describe('doneCountsOf', () => {
  it.each([
    [
      'projects and their programs summed',
      {
        projects: [
          { id: 1, program: 7, counts: { done: 3 } },
          { id: 2, program: 7, counts: { done: 4 } },
          { id: 3, program: 8, counts: {} },
        ],
      },
      { 'project:1': 3, 'project:2': 4, 'program:7': 7, 'project:3': 0, 'program:8': 0 },
    ],
    ['no projects member', {}, {}],
    ['no answer', null, {}],
  ])('%s', (_name, progress, counts) => expect(doneCountsOf(progress)).toEqual(counts));
});
