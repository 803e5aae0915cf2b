import { LoadingPage } from '../components';
import { lazyView } from '../lib';

export { ApprovalsProvider, grownCursor } from './ApprovalsProvider';
export { ApprovalsCtx, useApprovals, type ApprovalsValue } from './context';
export { deviceActive, deviceStateText } from './device';
export const ApprovalsPage = lazyView(() => import('./ApprovalsPage').then((m) => m.ApprovalsPage), LoadingPage);
export { ApprovalsSettings, type ApprovalsSettingsProps } from './ApprovalsSettings';
export {
  approvalsPollMs,
  feedTouchesInbox,
  inboxEventKinds,
  pendingNewestFirst,
  type ApprovalChoice,
  type ApprovalImpact,
  type ApprovalRequest,
  type UnreadableRequest,
} from './requests';
export { defaultApprovalsAddress, enrolCodeHint, suggestedDeviceName } from './deviceName';
