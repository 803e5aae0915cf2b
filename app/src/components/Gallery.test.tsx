import { render } from '@testing-library/preact';
import { expect, it } from 'vitest';
import { Gallery } from './Gallery';
import { iconPaths } from './icons';

it('shows every icon and every stage category', () => {
  const { container } = render(<Gallery />);
  expect(container.querySelectorAll('svg path')).not.toHaveLength(0);
  const drawn = new Set([...container.querySelectorAll('path')].map((p) => p.getAttribute('d')));
  expect(Object.values(iconPaths).every((d) => drawn.has(d))).toBe(true);
  expect(container.querySelectorAll('.stage-chip')).toHaveLength(7);
});
