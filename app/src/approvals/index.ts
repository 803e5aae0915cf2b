export { ApprovalsProvider, grownCursor } from './ApprovalsProvider';
export { ApprovalsCtx, useApprovals, type ApprovalsValue } from './context';
export { deviceActive, deviceStateText } from './device';
export { ApprovalsPage } from './ApprovalsPage';
export { ApprovalsSettings, type ApprovalsSettingsProps } from './ApprovalsSettings';
export {
  approvalsPollMs,
  feedTouchesInbox,
  inboxEventKinds,
  pendingNewestFirst,
  type ApprovalChoice,
  type ApprovalImpact,
  type ApprovalRequest,
} from './requests';
export { defaultApprovalsAddress, enrolCodeHint, suggestedDeviceName } from './deviceName';
export {
  asksConfirmation,
  contextRows,
  expiresText,
  impactText,
  levelLabels,
  needsConfirmation,
  valueText,
} from './texts';
