import { render } from '@testing-library/preact';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { BrandMark } from './BrandMark';

/** The monogram's drawing in a brand file: what the window icon and the brand pictures show. */
function monogramIn(file: string) {
  const text = readFileSync(join(import.meta.dirname, '../../public/brand', file), 'utf8');
  return drawingOf(new DOMParser().parseFromString(text, 'image/svg+xml').documentElement);
}

function drawingOf(picture: Element) {
  const line = picture.querySelector('polyline')!;
  const dot = picture.querySelector('circle')!;
  return {
    points: line.getAttribute('points'),
    stroke: line.getAttribute('stroke-width'),
    dot: ['cx', 'cy', 'r'].map((name) => dot.getAttribute(name)),
  };
}

it.each(['mark.svg', 'mark-light.svg', 'mark-mono.svg', 'favicon.svg'])('draws the monogram of %s', (file) => {
  const { container } = render(<BrandMark />);
  expect(drawingOf(container.querySelector('svg')!)).toEqual(monogramIn(file));
});
