import { render } from '@testing-library/preact';
import { expect, it } from 'vitest';
import { BrandMark } from './BrandMark';
import { Icon } from './Icon';
import { iconPaths } from './icons';

const pathOf = (container: Element) => container.querySelector('path')?.getAttribute('d');

it('draws an outline icon hidden from assistive technology', () => {
  const { container } = render(<Icon name="home" size={20} className="nav-ic" />);
  const svg = container.querySelector('svg')!;
  expect(svg.getAttribute('width')).toBe('20');
  expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
  expect(svg.getAttribute('fill')).toBe('none');
  expect(svg.getAttribute('stroke')).toBe('currentColor');
  expect(svg.getAttribute('stroke-width')).toBe('1.8');
  expect(svg.getAttribute('aria-hidden')).toBe('true');
  expect(svg.getAttribute('class')).toBe('nav-ic');
  expect(pathOf(container)).toBe(iconPaths.home);
});

it.each(['nope', 'toString'])('draws the dot for %j, a name outside the set', (name) => {
  expect(pathOf(render(<Icon name={name} />).container)).toBe(iconPaths.dot);
});

it('draws folder and program alike', () => {
  expect(iconPaths.folder).toBe(iconPaths.program);
});

it.each([
  [44, '44px', '12px', '31'],
  [undefined, '20px', '6px', '14'],
])('sizes the mark at %j', (size, box, radius, picture) => {
  const { container } = render(<BrandMark size={size} />);
  const mark = container.querySelector<HTMLElement>('.mark')!;
  expect(mark.style.width).toBe(box);
  expect(mark.style.height).toBe(box);
  expect(mark.style.borderRadius).toBe(radius);
  expect(mark.querySelector('svg')!.getAttribute('width')).toBe(picture);
});
