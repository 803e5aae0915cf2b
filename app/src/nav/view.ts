// What the main area of the workspace shows.

export type ProjectMode = 'board' | 'list' | 'code';

export type View =
  | { kind: 'home' }
  | { kind: 'mine' }
  | { kind: 'program'; programId: number }
  | { kind: 'project'; projectId: number; mode: ProjectMode; focus?: number }
  | { kind: 'work' }
  | { kind: 'board'; boardId: number }
  | { kind: 'suggestions'; task?: number }
  | { kind: 'approvals'; id?: string }
  | { kind: 'settings'; section?: SettingsSection };

/** A panel of the settings page that a link may open it at. */
export type SettingsSection = 'approvals';

export type ViewKind = View['kind'];

/** Defaults the new-ticket dialog starts from. */
export interface NewTicketDefaults {
  program?: number;
  project?: number;
  parent?: { id: number; key?: string | null; title?: string };
  stage?: number;
}
