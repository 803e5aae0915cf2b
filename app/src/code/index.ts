import { lazyView } from '../lib';

export { CodeCtx, useCode, type CodeValue } from './context';
export { CodeProvider } from './CodeProvider';
export const ProjectCodeTab = lazyView(() => import('./ProjectCodeTab').then((m) => m.ProjectCodeTab));
export const TicketCodeSection = lazyView(() => import('./TicketCodeSection').then((m) => m.TicketCodeSection));
