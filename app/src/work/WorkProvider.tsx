// The work provider: the engine of work sessions in the page. It holds the toasts that every
// area raises; the rest of its state comes with the work area.
import type { ComponentChildren } from 'preact';
import { useCallback, useMemo, useRef, useState } from 'preact/hooks';
import { WorkCtx, type WorkValue } from './context';
import type { Toast } from './toasts';

/** How many toasts stay on screen; a new one pushes out the oldest. */
export const maxToasts = 3;

export function WorkProvider({ children }: { children: ComponentChildren }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);

  const toast = useCallback((t: Omit<Toast, 'id'>) => {
    const id = ++lastId.current;
    setToasts((shown) => [...shown, { ...t, id }].slice(-maxToasts));
    return id;
  }, []);

  const dismissToast = useCallback((id?: number) => {
    setToasts((shown) => (id === undefined ? shown.slice(0, -1) : shown.filter((t) => t.id !== id)));
  }, []);

  const value = useMemo<WorkValue>(() => ({ toasts, toast, dismissToast }), [toasts, toast, dismissToast]);
  return <WorkCtx.Provider value={value}>{children}</WorkCtx.Provider>;
}
