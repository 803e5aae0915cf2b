export { AppRoot, askStartReads } from './AppRoot';
