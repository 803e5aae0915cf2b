export type { Label, Person, Program, Project, Ticket } from './types';
export {
  categoryCounts,
  categoryLabels,
  isStageCategory,
  openCategories,
  priorityLabels,
  stageCategories,
  type StageCategory,
} from './categories';
export { orderStages, type OrderedStages, type Stage } from './stages';
export { keyPrefix, keyPrefixMatches, parseTicketKey, ticketKey, type TicketRef } from './keys';
export { escapeRegExp, findMatches, matchScore, type Match } from './search';
export { assigneeName, canManage, initials } from './people';
export { progressOf, ticketOrder, type Progress } from './order';
export { activityShortText } from './activity';
