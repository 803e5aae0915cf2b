// The page of the view on screen.
import { ApprovalsPage } from '../approvals';
import type { View } from '../nav';
import { HomePage, MyWorkPage, ProgramPage, ProjectPage, BoardPage } from '../pages';
import { SettingsPage, type SettingsPageProps } from '../settings';
import { SuggestionsView } from '../suggest';
import { WorkPage } from '../workviews';
import { ViewPlaceholder } from './ViewPlaceholder';

export function ViewPage({ view, ...settingsProps }: { view: View } & SettingsPageProps) {
  switch (view.kind) {
    case 'home':
      return <HomePage />;
    case 'mine':
      return <MyWorkPage />;
    case 'program':
      return <ProgramPage programId={view.programId} />;
    case 'project':
      return <ProjectPage projectId={view.projectId} mode={view.mode} focus={view.focus} />;
    case 'board':
      return <BoardPage boardId={view.boardId} />;
    case 'suggestions':
      return <SuggestionsView task={view.task} />;
    case 'approvals':
      return <ApprovalsPage id={view.id} />;
    case 'work':
      return <WorkPage />;
    case 'settings':
      return <SettingsPage {...settingsProps} section={view.section} />;
    default:
      return <ViewPlaceholder view={view} />;
  }
}
