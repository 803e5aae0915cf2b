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
export { useWork, WorkCtx, type WorkValue } from './context';
export { maxToasts, WorkProvider } from './WorkProvider';
