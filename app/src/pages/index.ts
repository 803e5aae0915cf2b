export { HomePage } from './HomePage';
export { MyWorkPage } from './MyWorkPage';
export { ProgramPage } from './ProgramPage';
export { ProjectPage } from './ProjectPage';
export { BoardPage } from './BoardPage';
