import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { Settings } from '../api';
import type { Ticket } from '../tickets';
import type { HookStatus, TkhProject } from '../tkh';
import type { Toast } from './toasts';

/** What the work provider offers the views. */
export interface WorkValue {
  /** At most three, oldest first. */
  toasts: readonly Toast[];
  /** Adds a toast and gives its id. */
  toast: (t: Omit<Toast, 'id'>) => number;
  /** Removes that toast; without an id, the newest. */
  dismissToast: (id?: number) => void;
  settings: Settings | undefined;
  /** TKH's connection; null until the first answer. */
  tkh: HookStatus | null;
  /** The ticket whose work setup dialog is open. */
  setup: Ticket | null;
  openSetup: (t: Ticket | null) => void;
  connectTkh: () => Promise<HookStatus>;
  launchTkh: (folder: string) => Promise<HookStatus>;
  listTkhProjects: () => Promise<TkhProject[]>;
  /** Asks for TKH's program, remembers it, and reads TKH's status again. */
  chooseTkh: () => Promise<void>;
  /** The folders remembered for the ticket's project, and the first of them. */
  foldersFor: (t: Ticket) => string[];
  folderFor: (t: Ticket) => string | undefined;
  /** Remembers the folder for the project. */
  chooseFolder: (projectId: number, path: string) => Promise<Settings>;
  startWork: (t: Ticket, options?: { folder?: string }) => Promise<{ ok: boolean; why?: string }>;
}

export const WorkCtx = createContext<WorkValue | null>(null);

export function useWork(): WorkValue {
  const work = useContext(WorkCtx);
  if (!work) throw new Error('useWork outside WorkProvider');
  return work;
}
