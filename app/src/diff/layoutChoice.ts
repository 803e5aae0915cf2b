// The layout last chosen, kept in local storage so the next viewer opens in it.
import type { Layout } from './lines';

export const layoutKey = 'krv.diff.mode';

/** Side by side only when stored so; unified also when the web view refuses local storage. */
export function readLayout(): Layout {
  try {
    return localStorage.getItem(layoutKey) === 'split' ? 'split' : 'unified';
  } catch {
    return 'unified';
  }
}

export function storeLayout(layout: Layout): void {
  try {
    localStorage.setItem(layoutKey, layout);
  } catch {
    // A refused write only means the next viewer opens unified.
  }
}
