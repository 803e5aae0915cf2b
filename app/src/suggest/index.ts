export {
  AiAskDialog,
  AiProgress,
  AiShortcuts,
  AiUsageCard,
  FindDuplicatesButton,
  GroomButton,
} from './AiViews';
export { aiErrorText, formatTokens, isNotFound, selectedTicketsText, type DuplicateScope } from './aiText';
export { SuggestCtx, useSuggest, type CardState, type SuggestValue } from './context';
export {
  descriptionChange,
  fieldChanges,
  kindLabel,
  suggestionSource,
  suggestionTitle,
  type Proposal,
} from './proposals';
export { SuggestionsView } from './SuggestionsView';
export { SuggestProvider } from './SuggestProvider';
