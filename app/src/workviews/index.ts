import { LoadingPage } from '../components';
import { lazyView } from '../lib';

export { FollowUpBox } from './FollowUpBox';
export { RunActions } from './RunActions';
export { RunMessages } from './RunMessages';
export { RunNote } from './RunNote';
export {
  canStopRun,
  keepsKey,
  messageErrorText,
  reasonProblem,
  restartBody,
  restartKey,
  runActionErrorText,
  staleNote,
} from './runRecord';
export { RunSettingsPicker, type RunSettingsPickerProps } from './RunSettingsPicker';
export { RunTranscript } from './RunTranscript';
export { TranscriptSlot } from './TranscriptSlot';
export { WorkOnRecord, StaleMark } from './WorkOnRecord';
export const WorkSection = lazyView(() => import('./WorkSection').then((m) => m.WorkSection));
export { WorkShortcuts } from './WorkShortcuts';
export { AutopilotStrip } from './AutopilotStrip';
export const WorkPage = lazyView(() => import('./WorkPage').then((m) => m.WorkPage), LoadingPage);
export const AskDeskSection = lazyView(() => import('./AskDeskSection').then((m) => m.AskDeskSection));
