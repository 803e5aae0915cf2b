// To be built: the ticket, program, project and saved-board dialogs and the ticket field rules.
import type { JsonObject } from '../lib';
import type { NewTicketDefaults } from '../nav';
import type { Program, Project, Ticket } from '../tickets';

export interface NewTicketDialogProps {
  defaults: NewTicketDefaults;
  onClose: () => void;
  onCreated: (ticket: Ticket) => void;
}
export function NewTicketDialog(_props: NewTicketDialogProps) {
  return null;
}

export function ProgramDialog(_props: { program: Program | null; onClose: () => void }) {
  return null;
}

export function ProjectDialog(_props: { programId: number; project: Project | null; onClose: () => void }) {
  return null;
}

export function SavedBoardDialog(_props: { board: JsonObject | null; onClose: () => void }) {
  return null;
}

/** The first failed rule of the title, priority or due date a change holds, checked in that order. */
export function ticketFieldError(_change: { title?: unknown; priority?: unknown; due_date?: unknown }): string | null {
  return null;
}
