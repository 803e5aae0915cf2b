import { LoadingPage } from '../components';
import { lazyView } from '../lib';

// The home page is the first screen; the others wait for a click.
export { HomePage } from './HomePage';
export const MyWorkPage = lazyView(() => import('./MyWorkPage').then((m) => m.MyWorkPage), LoadingPage);
export const ProgramPage = lazyView(() => import('./ProgramPage').then((m) => m.ProgramPage), LoadingPage);
export const ProjectPage = lazyView(() => import('./ProjectPage').then((m) => m.ProjectPage), LoadingPage);
export const BoardPage = lazyView(() => import('./BoardPage').then((m) => m.BoardPage), LoadingPage);
