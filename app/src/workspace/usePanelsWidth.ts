// How much of the window's right edge the side panels on screen take, for what floats over the
// window and must keep clear of their controls.
import { useLayoutEffect, useState } from 'preact/hooks';

function measure(): number {
  const lefts = [...document.querySelectorAll('.workspace > .tpanel')]
    .map((panel) => panel.getBoundingClientRect())
    .filter((box) => box.width > 0)
    .map((box) => box.left);
  return lefts.length === 0 ? 0 : Math.max(0, window.innerWidth - Math.min(...lefts));
}

/** Measured after every draw while `wanted`: panels open, close and change width with the window. */
export function usePanelsWidth(wanted: boolean): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!wanted) return;
    const update = () => setWidth(measure());
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  });
  return width;
}
