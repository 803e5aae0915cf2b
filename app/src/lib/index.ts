export { resultsOf, sameJson, type JsonObject } from './json';
export { useLatestCall, type LatestCall } from './useLatestCall';
export { isTypingTarget } from './typing';
