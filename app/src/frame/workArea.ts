// While the window is maximised the page keeps itself inside the monitor's work area: the
// system may place a maximised frameless window partly off screen or under the task bar.
import type { PhysicalPosition, PhysicalSize, ShellWindow } from '../shell/window';
import { appWindow } from './windowCall';

export const insetSides = ['top', 'right', 'bottom', 'left'] as const;
export type InsetSide = (typeof insetSides)[number];
export type Insets = Record<InsetSide, number>;

interface Rect {
  position: PhysicalPosition;
  size: PhysicalSize;
}

/** How far the window reaches beyond the work area on each side, in whole CSS pixels, never negative. */
export function workAreaInsets(window: Rect, workArea: Rect, scale: number): Insets {
  const { x, y } = window.position;
  const { width: w, height: h } = window.size;
  const { x: ax, y: ay } = workArea.position;
  const { width: aw, height: ah } = workArea.size;
  const physical: Insets = {
    top: ay - y,
    right: x + w - (ax + aw),
    bottom: y + h - (ay + ah),
    left: ax - x,
  };
  const css = (value: number) => Math.max(0, Math.round(value / scale));
  return { top: css(physical.top), right: css(physical.right), bottom: css(physical.bottom), left: css(physical.left) };
}

const property = (side: InsetSide) => `--wa-${side}`;

function clearInsets(): void {
  const style = document.documentElement.style;
  for (const side of insetSides) style.removeProperty(property(side));
}

function writeInsets(insets: Insets): void {
  const style = document.documentElement.style;
  for (const side of insetSides) style.setProperty(property(side), `${insets[side]}px`);
}

/** Sets the four work-area insets on the root element while maximised; removes them otherwise. */
export async function applyWorkAreaInsets(maximised: boolean, win: ShellWindow = appWindow()): Promise<void> {
  if (!maximised) return clearInsets();
  try {
    const monitor = await win.currentMonitor();
    if (!monitor?.workArea) return clearInsets();
    const [position, size, scale] = await Promise.all([win.outerPosition(), win.outerSize(), win.scaleFactor()]);
    writeInsets(workAreaInsets({ position, size }, monitor.workArea, scale));
  } catch (error) {
    console.error('work area:', error);
    clearInsets();
  }
}
