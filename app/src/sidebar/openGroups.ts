// Which program groups of the sidebar are open: kept in local storage, so that the groups left
// open are the same at the next start, for every organisation on this computer.
import { useCallback, useEffect, useState } from 'preact/hooks';

export const openGroupsKey = 'brindle.sidebar.open';

/** The stored program ids that are integers, each once, in stored order; none when unreadable. */
export function readOpenGroups(stored: string | null): number[] {
  if (stored === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((id): id is number => Number.isInteger(id)))];
}

/** Nothing when the web view refuses local storage: every group starts closed. */
function storedGroups(): string | null {
  try {
    return localStorage.getItem(openGroupsKey);
  } catch {
    return null;
  }
}

function storeGroups(ids: number[]): void {
  try {
    localStorage.setItem(openGroupsKey, JSON.stringify(ids));
  } catch {
    // A refused write only means the groups are not remembered.
  }
}

export interface OpenGroups {
  /** Program ids, in the order they were opened. */
  open: number[];
  toggle: (program: number) => void;
  reveal: (program: number) => void;
}

export function useOpenGroups(): OpenGroups {
  const [open, setOpen] = useState(() => readOpenGroups(storedGroups()));
  useEffect(() => storeGroups(open), [open]);
  const toggle = useCallback(
    (program: number) =>
      setOpen((ids) => (ids.includes(program) ? ids.filter((id) => id !== program) : [...ids, program])),
    [],
  );
  const reveal = useCallback(
    (program: number) => setOpen((ids) => (ids.includes(program) ? ids : [...ids, program])),
    [],
  );
  return { open, toggle, reveal };
}
