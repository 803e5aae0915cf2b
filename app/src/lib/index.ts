export { classNames } from './classNames';
export { resultsOf, sameJson, textOf, type JsonObject } from './json';
export { useLatestCall, type LatestCall } from './useLatestCall';
export { isTypingTarget } from './typing';
export { modalOpen } from './modal';
export { useNow } from './useNow';
export { useStableCallback } from './useStableCallback';
export { firstChars } from './text';
export { useVirtualRows } from './useVirtualRows';
