// The page's one dialog frame. A guarded dialog holds typed input: Escape and a press beside
// it show a hint instead of closing it, so nothing typed is lost by accident.
import { createContext, type ComponentChildren } from 'preact';
import { createPortal } from 'preact/compat';
import { useCallback, useContext, useEffect, useRef, useState } from 'preact/hooks';
import { useDialogFocus } from './useDialogFocus';

export const guardHint = 'This form holds what you typed. Use Cancel to close it; your draft is kept.';

/** How long the hint of a guarded dialog stays after the last warning, in milliseconds. */
export const hintLife = 4000;

/**
 * Where dialogs are drawn: a layer beside the page, so that the page behind an open dialog can be
 * blurred while the dialog stays sharp. Without one (a dialog drawn on its own), in place.
 */
export const DialogLayer = createContext<HTMLElement | null>(null);

export function closeOrWarn(guarded: boolean, close: () => void, warn: () => void): void {
  if (guarded) warn();
  else close();
}

export interface ModalProps {
  /** The dialog's accessible name; the content draws its own heading. */
  title: string;
  onClose: () => void;
  children?: ComponentChildren;
  wide?: boolean;
  className?: string;
  guarded?: boolean;
  hint?: string;
}

export function Modal({ title, onClose, children, wide, className, guarded = false, hint }: ModalProps) {
  const [hintShown, setHintShown] = useState(false);
  const hintTimer = useRef<ReturnType<typeof setTimeout>>();
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(box);
  const latest = useRef({ guarded, onClose });
  latest.current = { guarded, onClose };

  const warn = useCallback(() => {
    setHintShown(true);
    clearTimeout(hintTimer.current);
    hintTimer.current = setTimeout(() => setHintShown(false), hintLife);
  }, []);
  const dismiss = useCallback(() => closeOrWarn(latest.current.guarded, () => latest.current.onClose(), warn), [warn]);

  useEffect(() => {
    // Capture phase on the window: the dialog takes Escape before anything on the page sees it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      dismiss();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      clearTimeout(hintTimer.current);
    };
  }, [dismiss]);

  const layer = useContext(DialogLayer);
  const classes = ['modal', wide && 'wide', className].filter(Boolean).join(' ');
  const scrim = (
    <div
      class="modal-scrim"
      onMouseDown={(event) => {
        // Only a press on the scrim itself: a selection dragged out of the dialog ends here too.
        if (event.target === event.currentTarget) dismiss();
      }}
    >
      <div class={classes} role="dialog" aria-modal="true" aria-label={title} tabIndex={-1} ref={box}>
        {children}
        {hintShown && (
          <div class="modal-hint" role="status">
            {hint ?? guardHint}
          </div>
        )}
      </div>
    </div>
  );
  return layer ? createPortal(scrim, layer) : scrim;
}
