export {
  countRuns,
  isLive,
  workMarkOf,
  type RunStatus,
  type ServerRun,
  type SessionRunIds,
  type WorkMarkSpec,
  type WorkTone,
} from './runs';
export { defaultToastTtl, type Toast } from './toasts';
export { WorkMark } from './WorkMark';
