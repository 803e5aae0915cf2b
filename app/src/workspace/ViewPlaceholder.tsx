// Stands for the page of a view until that view is built.
import { EmptyState } from '../components';
import type { View, ViewKind } from '../nav';

const viewNames: Readonly<Record<ViewKind, string>> = {
  home: 'Home',
  mine: 'My work',
  program: 'Program',
  project: 'Project',
  work: 'Work',
  board: 'Board',
  suggestions: 'Suggestions',
  approvals: 'Needs your OK',
  settings: 'Settings',
};

export function ViewPlaceholder({ view }: { view: View }) {
  return (
    <div class="page">
      <EmptyState title={viewNames[view.kind]} />
    </div>
  );
}

/**
 * Which page instance shows a view: another program or saved board gets a fresh page, while a
 * project's page follows its mode and focus.
 */
export function viewPageKey(view: View): string {
  switch (view.kind) {
    case 'program':
      return `program:${view.programId}`;
    case 'board':
      return `board:${view.boardId}`;
    default:
      return view.kind;
  }
}
