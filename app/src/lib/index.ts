export { classNames } from './classNames';
export {
  fieldsOf,
  isIdRecord,
  isRecord,
  listOf,
  numberOf,
  objectOf,
  recordsOf,
  resultsOf,
  sameJson,
  textOf,
  wholeCountOf,
  type FieldKind,
  type JsonObject,
} from './json';
export { useLatestCall, type LatestCall } from './useLatestCall';
export { isTypingTarget } from './typing';
export { lazyView, viewLoadsSettled } from './lazyView';
export { modalOpen } from './modal';
export { useOutsidePress, useOwnEscape } from './ownKeys';
export { useNow } from './useNow';
export { useStableCallback } from './useStableCallback';
export { charCount, charsWithEllipsis, firstChars, keepWithinChars, keepWithinUnits } from './text';
export { nextFrame } from './nextFrame';
export { useVirtualRows } from './useVirtualRows';
