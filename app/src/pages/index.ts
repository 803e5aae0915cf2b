// To be built: the backlog views.
import type { ProjectMode } from '../nav';

export function HomePage() {
  return null;
}
export function MyWorkPage() {
  return null;
}
export function ProgramPage(_props: { programId: number }) {
  return null;
}
export function ProjectPage(_props: { projectId: number; mode: ProjectMode; focus?: number }) {
  return null;
}
export function SavedBoardPage(_props: { boardId: number }) {
  return null;
}
