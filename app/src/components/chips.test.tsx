import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { dueText } from '../format';
import { Avatar, DueChip, KeyChip, LabelPill, PriorityChip, StageChip } from './chips';

const first = (container: Element) => container.firstElementChild as HTMLElement | null;

describe('StageChip', () => {
  it('shows the stage name with a dot of its category', () => {
    const chip = first(render(<StageChip category="review" name="Code review" />).container)!;
    expect(chip.className).toBe('stage-chip cat-review');
    expect(chip.querySelector('.dot')).not.toBeNull();
    expect(chip.textContent).toBe('Code review');
  });

  it("shows the category's label without a name", () => {
    expect(first(render(<StageChip category="on_hold" />).container)!.textContent).toBe('On hold');
  });
});

describe('PriorityChip', () => {
  it.each([
    [2, false, 'P2', 'Priority 2: High', 'prio p2'],
    [2, true, 'High', 'Priority 2: High', 'prio p2'],
    [7, false, 'P7', 'Priority 7: ', 'prio p7'],
    [7, true, 'P7', 'Priority 7: ', 'prio p7'],
  ])('priority %i, long %s', (p, long, text, title, className) => {
    const chip = first(render(<PriorityChip p={p} long={long} />).container)!;
    expect([chip.textContent, chip.title, chip.className]).toEqual([text, title, className]);
  });

  it.each([0, null, undefined])('draws nothing for %j', (p) => {
    expect(first(render(<PriorityChip p={p} />).container)).toBeNull();
  });
});

describe('Avatar', () => {
  it('shows initials with the name as tooltip', () => {
    const avatar = first(render(<Avatar name="night-shift crew" size={30} />).container)!;
    expect([avatar.className, avatar.textContent, avatar.title]).toEqual(['avatar', 'NC', 'night-shift crew']);
    expect([avatar.style.width, avatar.style.height, avatar.style.fontSize]).toEqual(['30px', '30px', '14px']);
  });

  it('shows "?" for a name of spaces', () => {
    expect(first(render(<Avatar name="   " />).container)!.textContent).toBe('?');
  });

  it.each(['', null, undefined])('is an empty circle titled Unassigned for %j', (name) => {
    const avatar = first(render(<Avatar name={name} />).container)!;
    expect([avatar.className, avatar.title, avatar.textContent]).toEqual(['avatar empty', 'Unassigned', '']);
    expect(avatar.style.width).toBe('20px');
  });
});

describe('LabelPill', () => {
  it.each([
    [{ name: 'ux', color: '#ff0000' }, '#ff0000'],
    [{ name: 'ux', color: '' }, 'var(--accent-2)'],
    [{ name: 'ux' }, 'var(--accent-2)'],
  ])('colours %j with %s', (label, colour) => {
    const pill = first(render(<LabelPill l={label} />).container)!;
    expect(pill.className).toBe('label-pill');
    expect(pill.style.getPropertyValue('--lc')).toBe(colour);
    expect(pill.textContent).toBe('ux');
  });
});

it('KeyChip shows the key, or "#" and the id', () => {
  expect(first(render(<KeyChip t={{ id: 12, key: 'ZEX-12' }} />).container)!.textContent).toBe('ZEX-12');
  expect(first(render(<KeyChip t={{ id: 12 }} />).container)!.textContent).toBe('#12');
});

describe('DueChip', () => {
  it('marks overdue by the service flag, not by the text', () => {
    const chip = first(render(<DueChip t={{ due_date: '2999-01-01', is_overdue: true }} />).container)!;
    expect(chip.className).toBe('due overdue');
    expect(chip.textContent).toBe(dueText('2999-01-01'));
  });

  it('is not overdue without the flag, even in the past', () => {
    expect(first(render(<DueChip t={{ due_date: '2001-01-01' }} />).container)!.className).toBe('due');
  });

  it.each([
    [{ due_date: '' }],
    [{ due_date: null }],
    [{ due_date: '2999-01-01', stage_category: 'done' }],
  ])('draws nothing for %j', (t) => {
    expect(first(render(<DueChip t={t} />).container)).toBeNull();
  });
});
