import { LoadingPage } from '../components';
import { lazyView } from '../lib';

export type { SettingsPageProps } from './SettingsPage';
export const SettingsPage = lazyView(() => import('./SettingsPage').then((m) => m.SettingsPage), LoadingPage);
