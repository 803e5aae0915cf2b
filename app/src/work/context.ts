import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Toast } from './toasts';

/** What the work provider offers the views. */
export interface WorkValue {
  /** At most three, oldest first. */
  toasts: readonly Toast[];
  /** Adds a toast and gives its id. */
  toast: (t: Omit<Toast, 'id'>) => number;
  /** Removes that toast; without an id, the newest. */
  dismissToast: (id?: number) => void;
}

export const WorkCtx = createContext<WorkValue | null>(null);

export function useWork(): WorkValue {
  const work = useContext(WorkCtx);
  if (!work) throw new Error('useWork outside WorkProvider');
  return work;
}
