export { LabelPicker, type LabelPickerProps } from './LabelPicker';
export { ProjectPicker, type ProjectChoice, type ProjectPickerProps } from './ProjectPicker';
export { TicketPicker, type TicketPickerProps } from './TicketPicker';
