import { describe, expect, it } from 'vitest';
import type { Ticket } from '../tickets';
import { applyPatch, findTicket, isOpenTicket, removeFrom, rollbackPatch, upsertIn } from './tickets';
import type { ProjectBoard } from './types';

const t = (id: number, fields: Partial<Ticket> = {}): Ticket => ({ id, title: `T${id}`, stage: 1, ...fields });

describe('isOpenTicket', () => {
  it.each([
    ['in progress', t(1, { stage_category: 'in_progress' }), true],
    ['done', t(1, { stage_category: 'done' }), false],
    ['archived', t(1, { stage_category: 'todo', archived: true }), false],
    ['without a category', t(1), true],
  ])('%s', (_name, ticket, open) => expect(isOpenTicket(ticket)).toBe(open));
});

describe('upsertIn and removeFrom', () => {
  const list = [t(1), t(2)];
  const keepAll = () => true;

  it.each([
    ['replaces in place', t(1, { title: 'new' }), keepAll, [t(1, { title: 'new' }), t(2)]],
    ['appends a new one', t(3), keepAll, [t(1), t(2), t(3)]],
    ['takes out one not kept', t(1), () => false, [t(2)]],
    ['leaves out a new one not kept', t(3), () => false, list],
  ])('%s', (_name, item, keep, expected) => expect(upsertIn(list, item, keep)).toEqual(expected));

  it('gives the same list when the id is absent', () => {
    expect(removeFrom(list, 9)).toBe(list);
    expect(removeFrom(list, 2)).toEqual([t(1)]);
  });
});

describe('applyPatch and rollbackPatch', () => {
  const before = t(1, { stage: 4, stage_name: 'To do' });
  const list = [before, t(2)];
  const patch = { stage: 9, stage_name: 'Done', resolution: 'fixed' };

  it('patches the ticket and remembers the old values of the patched members', () => {
    const { list: patched, pending } = applyPatch(list, 1, patch);
    expect(patched[0]).toEqual({ ...before, ...patch });
    expect(patched[1]).toBe(list[1]);
    expect(pending).toEqual({ id: 1, patch, before: { stage: 4, stage_name: 'To do' } });
  });

  it('changes nothing for an absent ticket', () => {
    expect(applyPatch(list, 7, patch)).toEqual({ list, pending: null });
    expect(applyPatch(list, 7, patch).list).toBe(list);
  });

  // What happened to the ticket between the patch and its roll-back, and what the roll-back leaves.
  const rows: [name: string, later: Partial<Ticket>, expected: Ticket][] = [
    ['nothing: every member goes back', {}, before],
    ['another member changed: it stays', { title: 'renamed' }, { ...before, title: 'renamed' }],
    ['a patched member changed again: it stays', { stage: 12 }, { ...before, stage: 12 }],
  ];
  it.each(rows)('%s', (_name, later, expected) => {
    const { list: patched, pending } = applyPatch(list, 1, patch);
    const changed = [{ ...patched[0], ...later }, patched[1]];
    expect(rollbackPatch(changed, pending)[0]).toEqual(expected);
  });

  it('keeps the same list when no patched member holds the patched value', () => {
    const { pending } = applyPatch(list, 1, { stage: 9 });
    const moved = [t(1, { stage: 12 })];
    expect(rollbackPatch(moved, pending)).toBe(moved);
    expect(rollbackPatch(list, null)).toBe(list);
  });
});

describe('findTicket', () => {
  const open = [t(1, { title: 'open copy' })];
  const project = { tickets: [t(1, { title: 'board copy' }), t(2)] } as ProjectBoard;

  it.each([
    ['open first', 1, project, 'open copy'],
    ['else the shown project', 2, project, 'T2'],
    ['nowhere', 3, project, undefined],
    ['no project shown', 2, null, undefined],
  ])('%s', (_name, id, shown, title) => expect(findTicket({ open, project: shown }, id)?.title).toBe(title));
});
