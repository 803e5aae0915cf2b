import { lazyView } from '../lib';

export const DiffViewer = lazyView(() => import('./DiffViewer').then((m) => m.DiffViewer));
export type { DiffSource } from './load';
export { parseUnifiedDiff, type DiffFile, type DiffHunk, type DiffLine, type DiffStatus } from './parse';
export { markSharedWords, sharedWords, wordDiff, type WordOp, type WordPart, type WordRun } from './words';
