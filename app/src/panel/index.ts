import { lazyView } from '../lib';

export const TicketPanel = lazyView(() => import('./TicketPanel').then((m) => m.TicketPanel));
