export { HomePage } from './HomePage';
export { MyWorkPage } from './MyWorkPage';
export { ProgramPage } from './ProgramPage';
export { ProjectPage } from './ProjectPage';
export { SavedBoardPage } from './SavedBoardPage';
