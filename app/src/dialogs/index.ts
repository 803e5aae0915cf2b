import { lazyView } from '../lib';

export type { NewTicketDialogProps } from './NewTicketDialog';
export const NewTicketDialog = lazyView(() => import('./NewTicketDialog').then((m) => m.NewTicketDialog));
export { ProgramDialog } from './ProgramDialog';
export { ProjectDialog } from './ProjectDialog';
export { SavedBoardDialog } from './SavedBoardDialog';
export { ticketFieldError, titleLimit } from './ticketFields';
