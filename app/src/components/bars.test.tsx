import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { CategoryBar, ProgressBar } from './bars';

const first = (container: Element) => container.firstElementChild as HTMLElement;

describe('CategoryBar', () => {
  it('has a segment per open category with tickets, in board order, sized by count', () => {
    const tickets = ['todo', 'in_progress', 'todo', 'done', 'blocked', 'todo'].map((c, id) => ({ id, stage_category: c }));
    const bar = first(render(<CategoryBar tickets={tickets} />).container);
    expect(bar.title).toBe('In progress: 1\nBlocked: 1\nTo do: 3');
    const segments = [...bar.querySelectorAll<HTMLElement>('.catbar-seg')];
    expect(segments.map((s) => [s.className, s.style.flexGrow])).toEqual([
      ['catbar-seg cat-in_progress', '1'],
      ['catbar-seg cat-blocked', '1'],
      ['catbar-seg cat-todo', '3'],
    ]);
  });

  it('is empty with "Nothing open" when only done tickets are given', () => {
    const bar = first(render(<CategoryBar tickets={[{ id: 1, stage_category: 'done' }]} />).container);
    expect(bar.title).toBe('Nothing open');
    expect(bar.children).toHaveLength(0);
  });
});

describe('ProgressBar', () => {
  it('fills its share of the total', () => {
    const bar = first(render(<ProgressBar p={{ done: 7, total: 20, pct: 35 }} />).container);
    expect([bar.className, bar.title]).toEqual(['progress', '7 done of 20 (35%)']);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('35%');
  });

  it('shows a loading bar while counting', () => {
    const bar = first(render(<ProgressBar p={null} />).container);
    expect([bar.className, bar.title]).toEqual(['progress loading', 'Counting…']);
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('');
  });
});
