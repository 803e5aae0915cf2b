import { lazyView } from '../lib';

export const FinishSection = lazyView(() => import('./FinishSection').then((m) => m.FinishSection));
export { FinishRunsResumer } from './FinishRunsResumer';
