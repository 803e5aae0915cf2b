export { FinishSection, canFinish, finishNotOfferedText, type FinishFacts } from './FinishSection';
export { FinishRunsResumer } from './FinishRunsResumer';
export { advanceRun, checkMergeAgain, dismissFinishRun, giveGoAhead, startFinishRun } from './runner';
export { finishReducer, newFinishRun, type FinishEvent } from './reducer';
export { useFinishRun } from './store';
export * from './rules';
export type { FinishTarget, Run, RunState } from './types';
