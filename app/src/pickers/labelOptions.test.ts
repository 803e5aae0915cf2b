import { describe, expect, it } from 'vitest';
import type { Label } from '../tickets';
import { labelOptions, noOptionText, type LabelChoices } from './labelOptions';

const label = (id: number, name: string, fields: Partial<Label> = {}): Label => ({ id, name, ...fields });
const ux = label(1, 'ux');
const backend = label(2, 'Backend');
const uxDebt = label(3, 'tech-ux debt');
const linux = label(4, 'linux');
const old = label(5, 'Legacy', { archived: true });

const choices = (fields: Partial<LabelChoices> = {}): LabelChoices => ({
  offered: [linux, uxDebt, ux, backend],
  chips: [],
  known: [linux, uxDebt, ux, backend, old],
  canCreate: true,
  ...fields,
});
const shown = (text: string, fields: Partial<LabelChoices> = {}) =>
  labelOptions(text, choices(fields)).map((o) => (o.kind === 'label' ? o.label.name : `create ${o.name}`));

describe('labelOptions', () => {
  it('ranks equal, then start, then after a break, then anywhere, dropping the rest', () => {
    expect(shown('ux')).toEqual(['ux', 'tech-ux debt', 'linux']);
  });

  it('offers the labels not on the item in their order for an empty text', () => {
    expect(shown('', { chips: [ux] })).toEqual(['linux', 'tech-ux debt', 'Backend']);
  });

  it.each([
    ['a new name', ' Design ', true, ['create Design']],
    ['an existing name in other case', 'BACKEND', true, ['Backend']],
    ['an archived name', 'legacy', true, []],
    ['a person who may not create', 'Design', false, []],
    ['a name of 101 characters', 'x'.repeat(101), true, []],
    ['a name of 100 characters', 'x'.repeat(100), true, [`create ${'x'.repeat(100)}`]],
    ['a name of 100 emoji', '🙂'.repeat(100), true, [`create ${'🙂'.repeat(100)}`]],
  ])('for %s', (_case, text, canCreate, expected) => {
    expect(shown(text, { canCreate })).toEqual(expected);
  });
});

describe('noOptionText', () => {
  it.each([
    ['Design', { canCreate: false }, 'Only a manager can make a new label.'],
    ['x'.repeat(101), {}, 'A label name is at most 100 characters.'],
    ['LEGACY', {}, '“Legacy” is an archived label. Restore it on the Labels page to use it again.'],
    [' ux ', {}, 'No label matches “ux”.'],
    ['', {}, 'Every label is on it already.'],
    ['', { offered: [] }, 'No labels yet. Type a name to make one.'],
    ['', { offered: [], canCreate: false }, 'No labels yet.'],
  ])('for %j and %j', (text, fields, expected) => {
    expect(noOptionText(text, choices(fields))).toBe(expected);
  });
});
