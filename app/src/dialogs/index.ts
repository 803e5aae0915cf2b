export { NewTicketDialog, type NewTicketDialogProps } from './NewTicketDialog';
export { ProgramDialog } from './ProgramDialog';
export { ProjectDialog } from './ProjectDialog';
export { SavedBoardDialog } from './SavedBoardDialog';
export { ticketFieldError, titleLimit } from './ticketFields';
