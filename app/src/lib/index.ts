export { resultsOf, sameJson, type Json, type JsonObject } from './json';
