// Where the workspace is and how it got there: the current view and the views left behind.
import { sameJson } from '../lib';
import type { View } from '../nav';

/** The most views the Back button can return through. */
export const backStackLimit = 50;

export interface Place {
  view: View;
  /** The views left behind, oldest first. */
  backStack: readonly View[];
}

export const startPlace: Place = { view: { kind: 'home' }, backStack: [] };

/** The place after going to a view; the same place when the target is the view already shown. */
export function goTo(place: Place, target: View): Place {
  const { view, backStack } = place;
  if (sameJson(view, target)) return place;
  // Another mode or focus of the same project is the same stop in the history.
  if (view.kind === 'project' && target.kind === 'project' && view.projectId === target.projectId) {
    return { view: target, backStack };
  }
  return { view: target, backStack: [...backStack, view].slice(-backStackLimit) };
}

/** The place before the last step; there is no forward history. */
export function goBack(place: Place): Place {
  const { backStack } = place;
  if (backStack.length === 0) return place;
  return { view: backStack[backStack.length - 1], backStack: backStack.slice(0, -1) };
}
