export { StoreCtx, useStore } from './context';
export { StoreProvider, type StoreProviderProps } from './StoreProvider';
export type { ChangeEvent, LiveState, PersonName, ProjectBoard, Store } from './types';
export { defaultBoardPref, donePeriods, prefQuery } from './boardPref';
export { eventTargets, mergeNewer, mergeOlder, type EventTargets } from './changes';
export { knownPeople, peopleOf, personOf, type PersonRecord } from './people';
export { priorityValues } from './priorities';
export { doneCountsOf } from './progress';
export {
  boardFieldErrors,
  boardNameError,
  boardNameLimit,
  isWholeOrgScope,
  scopeFromSelection,
  scopeText,
  selectionFromScope,
  type BoardFieldErrors,
  type Scope,
} from './savedBoards';
export {
  applyPatch,
  findTicket,
  isOpenTicket,
  programIdOf,
  removeFrom,
  rollbackPatch,
  upsertIn,
  type PendingPatch,
} from './tickets';
// The backlog's shared helpers, offered here beside the store that uses them.
export { resultsOf, sameJson } from '../lib';
export {
  canManage,
  categoryLabels,
  openCategories,
  orderStages,
  priorityLabels,
  stageCategories,
  ticketKey,
  type StageCategory,
} from '../tickets';
