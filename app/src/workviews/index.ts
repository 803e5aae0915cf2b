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
export { TranscriptPanel } from './TranscriptPanel';
export { WorkOnRecord, StaleMark } from './WorkOnRecord';
export { WorkSection } from './WorkSection';
export { WorkShortcuts } from './WorkShortcuts';
export { AutopilotStrip } from './AutopilotStrip';
export { WorkPage } from './WorkPage';
export { AskDeskSection } from './AskDeskSection';
