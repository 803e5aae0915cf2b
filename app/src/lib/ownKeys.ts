// Escape and outside presses for the parts of the page that open something of their own (a
// picker's list, a menu) and close it again.
import { useEffect, useRef, type MutableRef } from 'preact/hooks';

/**
 * Escape inside `root` is its own when it has something to close: dialogs and panels take Escape
 * on the window while it is still capturing, so `root` must get there first. Calls `consume` for
 * an Escape pressed inside `root`; when it answers true, nothing after it sees that Escape.
 * Registered once on mount: a picker mounts before the dialog around it, so its listener runs
 * before the dialog's.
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

/** While `active`, calls `onPress` when a mouse button is pressed anywhere outside `root`. */
export function useOutsidePress(root: MutableRef<HTMLElement | null>, active: boolean, onPress: () => void): void {
  const latest = useRef(onPress);
  latest.current = onPress;
  useEffect(() => {
    if (!active) return;
    const onDown = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !root.current?.contains(event.target)) latest.current();
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [root, active]);
}
