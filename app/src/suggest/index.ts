import { LoadingPage } from '../components';
import { lazyView } from '../lib';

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
export { useEditDrafts } from './editDrafts';
export {
  descriptionChange,
  fieldChanges,
  kindLabel,
  suggestionSource,
  suggestionTitle,
  type Proposal,
} from './proposals';
export const SuggestionsView = lazyView(() => import('./SuggestionsView').then((m) => m.SuggestionsView), LoadingPage);
export { SuggestProvider } from './SuggestProvider';
