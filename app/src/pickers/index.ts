// To be built: the ticket, project and label pickers.
import type { Label, Program, Ticket } from '../tickets';

export interface TicketPickerProps {
  onPick: (ticket: Ticket) => void;
  exclude?: readonly number[];
  busy?: boolean;
  placeholder?: string;
  inline?: boolean;
}
export function TicketPicker(_props: TicketPickerProps) {
  return null;
}

export interface ProjectChoice {
  program: number;
  project: number;
}
export interface ProjectPickerProps {
  programs: readonly Program[];
  value: ProjectChoice | null;
  onPick: (choice: ProjectChoice | null) => void;
  autoFocus?: boolean;
  invalid?: boolean;
}
export function ProjectPicker(_props: ProjectPickerProps) {
  return null;
}

export interface LabelPickerProps {
  offered: readonly Label[];
  chips: readonly Label[];
  onAdd: (id: number) => void;
  onRemove: (id: number) => void;
  canCreate: boolean;
  onCreate: (name: string) => Promise<Label>;
  disabled?: boolean;
  disabledText?: string;
  known?: readonly Label[];
}
export function LabelPicker(_props: LabelPickerProps) {
  return null;
}
