import { describe, expect, it } from 'vitest';
import type { Ticket } from '../tickets';
import { knownPeople, peopleOf, personOf, type PersonRecord } from './people';

describe('personOf', () => {
  it.each<[string, PersonRecord, string]>([
    ['display name first', { id: 1, display_name: 'Ada L', first_name: 'Ada', email: 'a@x' }, 'Ada L'],
    ['first and last name', { id: 1, first_name: 'Ada', last_name: 'Lovelace', email: 'a@x' }, 'Ada Lovelace'],
    ['only a last name', { id: 1, last_name: 'Lovelace' }, 'Lovelace'],
    ['the e-mail', { id: 1, display_name: '', email: 'a@x', username: 'ada' }, 'a@x'],
    ['the user name', { id: 1, username: 'ada' }, 'ada'],
    ['nothing at all', { id: 42 }, 'Person 42'],
  ])('%s', (_name, user, name) => expect(personOf(user)).toEqual({ id: user.id, name }));
});

describe('peopleOf', () => {
  it('sorts by name, then by id', () => {
    const list = [{ id: 3, username: 'bo' }, { id: 2, username: 'Al' }, { id: 1, username: 'bo' }];
    expect(peopleOf(list)).toEqual([
      { id: 2, name: 'Al' },
      { id: 1, name: 'bo' },
      { id: 3, name: 'bo' },
    ]);
  });
});

describe('knownPeople', () => {
  const ticket = (id: number, assignee: Ticket['assignee_detail']): Ticket => ({ id, assignee_detail: assignee });

  it('gathers assignable people, the signed-in person by their own name, then unknown assignees', () => {
    const assignable = { 5: [{ id: 1, name: 'Ada L' }, { id: 2, name: 'Bo' }], 6: [{ id: 3, name: 'Cy' }] };
    const me = { id: 1, first_name: 'Ada', last_name: 'Lovelace', display_name: 'Ada L' };
    const open = [ticket(10, { id: 2, display_name: 'Bobby' }), ticket(11, { id: 4, email: 'di@x' }), ticket(12, null)];
    const board = [ticket(13, { id: 9 })];
    expect(knownPeople(assignable, me, [open, board])).toEqual([
      { id: 1, name: 'Ada Lovelace' },
      { id: 2, name: 'Bo' },
      { id: 3, name: 'Cy' },
      { id: 4, name: 'di@x' },
      { id: 9, name: 'Person 9' },
    ]);
  });

  it.each([
    ['e-mail', { id: 1, display_name: 'Ada', email: 'a@x', username: 'ada' }, 'a@x'],
    ['user name', { id: 1, username: 'ada' }, 'ada'],
    ['nothing', { id: 1 }, 'Person 1'],
  ])('names the signed-in person without first and last name by the %s', (_name, me, name) => {
    expect(knownPeople({}, me, [])).toEqual([{ id: 1, name }]);
  });
});
