import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { iconPaths } from './icons';
import { Kbd } from './Kbd';
import { EmptyState, ErrorNote, SpinnerRow } from './states';

describe('EmptyState', () => {
  it('shows the icon in a badge, the title and the text', () => {
    const { container } = render(
      <EmptyState title="Nothing waiting" icon="clock">
        All done.
      </EmptyState>,
    );
    expect(container.querySelector('.empty-ic path')!.getAttribute('d')).toBe(iconPaths.clock);
    expect(container.querySelector('.empty-ic svg')!.getAttribute('width')).toBe('18');
    expect(container.querySelector('.empty-title')!.textContent).toBe('Nothing waiting');
    expect(container.querySelector('.empty-body')!.textContent).toBe('All done.');
  });

  it('has the check icon and no body by default', () => {
    const { container } = render(<EmptyState title="Clear" />);
    expect(container.querySelector('.empty-ic path')!.getAttribute('d')).toBe(iconPaths.check);
    expect(container.querySelector('.empty-body')).toBeNull();
  });
});

describe('ErrorNote', () => {
  it('is an alert with a retry button that calls back', () => {
    const onRetry = vi.fn();
    render(<ErrorNote text="Not found." onRetry={onRetry} />);
    expect(screen.getByRole('alert').textContent).toContain('Not found.');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledOnce();
  });

  it('has no button without onRetry', () => {
    render(<ErrorNote text="Not found." />);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('draws nothing for an empty text, also with onRetry', () => {
    const { container } = render(<ErrorNote text="" onRetry={() => {}} />);
    expect(container.innerHTML).toBe('');
  });
});

it('SpinnerRow shows its label only when given', () => {
  expect(render(<SpinnerRow label="Loading…" />).container.textContent).toBe('Loading…');
  const bare = render(<SpinnerRow />).container;
  expect(bare.querySelector('.spinner-row > .spinner')).not.toBeNull();
  expect(bare.textContent).toBe('');
});

it('Kbd draws a key cap', () => {
  const { container } = render(<Kbd>Ctrl</Kbd>);
  expect(container.innerHTML).toBe('<kbd class="kbd">Ctrl</kbd>');
});
