import { describe, expect, it } from 'vitest';
import { ticketFieldError } from './ticketFields';

describe('ticketFieldError', () => {
  it.each([
    [{ title: '  ' }, 'A ticket needs a title.'],
    [{ title: 7 }, 'A ticket needs a title.'],
    [{ title: ` ${'x'.repeat(200)} ` }, null],
    [{ title: 'x'.repeat(201) }, 'A title is at most 200 characters (this one is 201).'],
    // An emoji is two UTF-16 code units.
    [{ title: '😀'.repeat(101) }, 'A title is at most 200 characters (this one is 202).'],
    [{ priority: 1 }, null],
    [{ priority: 4 }, null],
    [{ priority: 0 }, 'Priority is 1 (urgent) to 4 (low).'],
    [{ priority: 2.5 }, 'Priority is 1 (urgent) to 4 (low).'],
    [{ priority: '2' }, 'Priority is 1 (urgent) to 4 (low).'],
    [{ due_date: '' }, null],
    [{ due_date: null }, null],
    [{ due_date: '2028-02-29' }, null],
    // Years below 100 are years of the first century, not of the 1900s.
    [{ due_date: '0024-02-29' }, null],
    [{ due_date: '0023-02-29' }, 'A due date is a day, like 2026-11-30.'],
    [{ due_date: '2026-02-30' }, 'A due date is a day, like 2026-11-30.'],
    [{ due_date: '2026-13-01' }, 'A due date is a day, like 2026-11-30.'],
    [{ due_date: '2026-1-5' }, 'A due date is a day, like 2026-11-30.'],
    [{ due_date: 20261130 }, 'A due date is a day, like 2026-11-30.'],
    [{ title: '', priority: 9, due_date: 'x' }, 'A ticket needs a title.'],
    [{ priority: 9, due_date: 'x' }, 'Priority is 1 (urgent) to 4 (low).'],
    [{}, null],
  ])('%j gives %j', (change, expected) => {
    expect(ticketFieldError(change)).toBe(expected);
  });
});
