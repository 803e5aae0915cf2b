// What the pickers' lists share: their Escape, closing when the focus leaves, the highlighted
// row and its arrow steps.
import { useEffect, useRef, type MutableRef } from 'preact/hooks';

/**
 * Escape inside a picker is the picker's when it has something to close: dialogs and panels
 * take Escape on the window while it is still capturing, so the picker must get there first.
 * Calls `consume` for an Escape pressed inside `root`; when it answers true, nothing after it
 * sees that Escape. Registered once on mount: a picker mounts before the dialog around it, so
 * its listener runs before the dialog's.
 */
export function useOwnEscape(root: MutableRef<HTMLElement | null>, consume: () => boolean): void {
  const latest = useRef(consume);
  latest.current = consume;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !(event.target instanceof Node) || !root.current?.contains(event.target)) return;
      if (!latest.current()) return;
      event.preventDefault();
      event.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [root]);
}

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
