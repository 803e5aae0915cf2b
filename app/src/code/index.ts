export { CodeCtx, useCode, type CodeValue } from './context';
export { CodeProvider } from './CodeProvider';
export { ProjectCodeTab } from './ProjectCodeTab';
export { TicketCodeSection } from './TicketCodeSection';
