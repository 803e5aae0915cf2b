export {
  CodeCtx,
  CodeProvider,
  ProjectCodeTab,
  TicketCodeSection,
  useCode,
  type CodeValue,
} from './context';
export type { DiffSource } from '../diff';
