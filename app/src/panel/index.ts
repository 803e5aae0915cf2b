import { lazyView } from '../lib';

export { activityText, type ActivityEntry, type Comment } from './activity';
export { buildHistory, type HistoryItem } from './history';
export { HistorySpine } from './HistorySpine';
export { SuggestionsStrip } from './SuggestionsStrip';
export const TicketPanel = lazyView(() => import('./TicketPanel').then((m) => m.TicketPanel));
