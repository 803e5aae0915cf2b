export { parseRefQuery, type RefQuery } from './refQuery';
export {
  CodeCtx,
  CodeProvider,
  ProjectCodeTab,
  TicketCodeSection,
  useCode,
  type CodeValue,
  type DiffSource,
} from './context';
