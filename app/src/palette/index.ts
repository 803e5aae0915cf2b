import { lazyView } from '../lib';

export type { CommandPaletteProps } from './CommandPalette';
export const CommandPalette = lazyView(() => import('./CommandPalette').then((m) => m.CommandPalette));
