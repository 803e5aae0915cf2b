export { StoreCtx, useStore } from './context';
export type { ChangeEvent, LiveState, PersonName, ProjectBoard, Store } from './types';
