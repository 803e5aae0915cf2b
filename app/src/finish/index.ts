export { FinishSection } from './FinishSection';
export { FinishRunsResumer } from './FinishRunsResumer';
