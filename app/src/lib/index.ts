export { resultsOf, sameJson, type JsonObject } from './json';
