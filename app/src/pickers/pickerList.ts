// What the pickers' lists share: closing when the focus leaves, the highlighted row and its arrow
// steps.
import { useEffect, type MutableRef } from 'preact/hooks';

/** Closes the list when the focus leaves the picker. */
export function closesOnLeave(close: () => void) {
  return (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (!(next instanceof Node) || !(event.currentTarget as HTMLElement).contains(next)) close();
  };
}

/** Keeps the highlighted row of a list in view. */
export function useHighlightInView(list: MutableRef<HTMLElement | null>, index: number): void {
  useEffect(() => {
    list.current?.querySelectorAll('[role="option"]')[index]?.scrollIntoView?.({ block: 'nearest' });
  }, [list, index]);
}

/**
 * The row an arrow key moves the highlight to in a list of `length` rows: round the ends when
 * `wrap`, else held at them. An empty list keeps the first row, so rows arriving later start
 * highlighted.
 */
export function steppedHighlight(at: number, step: number, length: number, wrap: boolean): number {
  if (length === 0) return 0;
  const next = at + step;
  return wrap ? ((next % length) + length) % length : Math.min(Math.max(next, 0), length - 1);
}
