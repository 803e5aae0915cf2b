// The backlog store's value as every view reads it.
import type { AuthStatus, BoardPref, Settings } from '../api';
import type { JsonObject } from '../lib';
import type { Label, Program, Project, Stage, Ticket } from '../tickets';

export type LiveState = 'connecting' | 'feed' | 'polling';

/** A change event of the service's change feed. */
export interface ChangeEvent {
  id: number;
  task: number;
  verb: string;
  [member: string]: unknown;
}

/** A person as the views name them. */
export interface PersonName {
  id: number;
  name: string;
}

/** The board data of the project on screen. */
export interface ProjectBoard {
  id: number;
  tickets: Ticket[];
  stages: Stage[];
  board: number | null;
  createWorkflow: number | null;
  pref: BoardPref;
  stripCounts: Record<number, number>;
  loading: boolean;
  error: string;
}

export interface Store {
  auth: AuthStatus;
  settings: Settings | undefined;
  me: JsonObject | null;
  programs: Program[];
  open: Ticket[];
  labels: Label[];
  dashboard: JsonObject | null;
  doneCounts: Record<string, number>;
  assignable: Record<number, PersonName[]>;
  people: PersonName[];
  projectById: Map<number, { project: Project; program: Program }>;
  boards: JsonObject[];
  project: ProjectBoard | null;
  recent: ChangeEvent[];
  recentMore: boolean;
  live: LiveState;
  loading: boolean;
  loadedAt: number | null;
  loadError: string;
  moved: Set<number>;
  busy: Set<number>;
  changed: { ids: number[]; n: number };
  feed: { events: ChangeEvent[]; n: number };
  banner: string;

  refresh: () => Promise<void>;
  showProject: (id: number | null) => void;
  loadAssignable: (project: number) => void;
  reloadBoards: () => Promise<JsonObject[]>;
  loadOlderChanges: () => Promise<void>;
  upsert: (ticket: Ticket) => void;
  createLabel: (name: string) => Promise<Label>;
  edit: (ticket: Ticket, patch: JsonObject, optimistic: JsonObject) => Promise<Ticket>;
  move: (ticket: Ticket, stage: Stage) => Promise<void>;
  setBoardPref: (project: number, pref: BoardPref) => Promise<void>;
  setBanner: (text: string) => void;
  /** Takes the banner down when it still shows this text. */
  clearBanner: (text: string) => void;
}
