export { parseRefQuery, type RefQuery } from './refQuery';
