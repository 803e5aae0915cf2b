// The focus of a modal dialog: it takes the focus when it opens, keeps Tab and Shift+Tab among
// its own controls, and gives the focus back to what opened it when it closes.
import type { RefObject } from 'preact';
import { useEffect, useState } from 'preact/hooks';

const fields = 'input:not(:disabled):not([type="hidden"]), select:not(:disabled), textarea:not(:disabled)';
const controls = `${fields}, a[href], button:not(:disabled), [tabindex], [contenteditable="true"]`;

/** Laid out and not hidden; where the page has no layout (page tests), every element counts. */
function shown(element: HTMLElement): boolean {
  return typeof element.checkVisibility !== 'function' || element.checkVisibility({ checkVisibilityCSS: true, visibilityProperty: true });
}

/** A radio is one Tab stop with its group: the checked one, else the group's first. */
function isGroupStop(radio: HTMLInputElement, box: HTMLElement): boolean {
  if (radio.checked || !radio.name) return true;
  const group = [...box.querySelectorAll<HTMLInputElement>('input[type="radio"]')].filter((r) => r.name === radio.name);
  return !group.some((r) => r.checked) && group[0] === radio;
}

/** The controls that Tab reaches inside `box`, in the order it reaches them. */
function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(controls)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      shown(element) &&
      !(element instanceof HTMLInputElement && element.type === 'radio' && !isGroupStop(element, box)),
  );
}

/** Its first field, else its first control, else the dialog itself. */
function focusFirst(box: HTMLElement): void {
  const stops = tabStops(box);
  (stops.find((element) => element.matches(fields)) ?? stops[0] ?? box).focus();
}

/** Tab or Shift+Tab: the web view names the key of Shift+Tab "Unidentified" (GTK's
 * ISO_Left_Tab), though its code is still Tab. */
function isTab(event: KeyboardEvent): boolean {
  return event.key === 'Tab' || event.code === 'Tab';
}

/** The topmost open modal dialog: dialogs open later are drawn later. */
function isTopmost(box: HTMLElement): boolean {
  return [...document.querySelectorAll('[aria-modal="true"]')].at(-1) === box;
}

/** Where Tab (Shift+Tab when `backwards`) must take the focus so that it stays in `box`; null
 * where the web view's own order already keeps it there. */
function wrapTarget(box: HTMLElement, backwards: boolean): HTMLElement | null {
  const stops = tabStops(box);
  const active = document.activeElement;
  const outside = !box.contains(active);
  if (stops.length === 0) return box;
  if (backwards) return outside || active === box || active === stops[0] ? stops[stops.length - 1] : null;
  return outside || active === stops[stops.length - 1] ? stops[0] : null;
}

/**
 * Gives `box`, a modal dialog that can hold the focus itself (tabIndex -1), the keyboard focus
 * while it is open. A focus that its content takes on opening is left where it is.
 */
export function useDialogFocus(box: RefObject<HTMLElement>): void {
  // Read while the dialog is first drawn, before anything in it takes the focus.
  const [opener] = useState(() => document.activeElement);

  useEffect(() => {
    const dialog = box.current;
    if (!dialog) return;
    if (!dialog.contains(document.activeElement)) focusFirst(dialog);

    const onKey = (event: KeyboardEvent) => {
      if (!isTab(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
      if (!isTopmost(dialog)) return;
      const target = wrapTarget(dialog, event.shiftKey);
      if (!target) return;
      event.preventDefault();
      target.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      // A focus that the dialog let go of stays where it went.
      if (dialog.contains(document.activeElement) && opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [box, opener]);
}
