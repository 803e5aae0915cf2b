import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { YeslaneStatus } from '../api';
import type { ApprovalRequest, UnreadableRequest } from './requests';

/** What the approvals provider offers the views, the settings section and the sidebar. */
export interface ApprovalsValue {
  /** This device's last known status; null until the first answer. */
  status: YeslaneStatus | null;
  /** The requests waiting for the person, newest first. */
  pending: readonly ApprovalRequest[];
  /** The inbox's requests that could not be read, each with what is wrong with it. */
  unreadable: readonly UnreadableRequest[];
  /** The last failure of a status, inbox or feed read, or "". */
  error: string;
  /** Reads the status again; resolves with it, or null after a failure. */
  refreshStatus: () => Promise<YeslaneStatus | null>;
  /** Takes the status that an enrolment or revocation answered. */
  setStatus: (status: YeslaneStatus) => void;
  refreshList: () => Promise<void>;
}

export const ApprovalsCtx = createContext<ApprovalsValue | null>(null);

export function useApprovals(): ApprovalsValue {
  const value = useContext(ApprovalsCtx);
  if (!value) throw new Error('useApprovals outside ApprovalsProvider');
  return value;
}
