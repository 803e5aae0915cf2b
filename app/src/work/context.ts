import { createContext } from 'preact';
import { useContext, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import type { DeskStatus, Settings } from '../api';
import { sameJson } from '../lib';
import type { Ticket } from '../tickets';
import type { HookStatus, TkhProject } from '../tkh';
import type { Catalog, RunChoice, TicketWork } from './runSettings';
import type { ServerRunRecord } from './runs';
import { sessionOfTicket, type FollowUpOwed, type Gates, type Turn, type WorkSession } from './sessions';
import type { Toast } from './toasts';

/** What became of a work request this desk saw. */
export type SeenRequestOutcome = 'starting' | 'started' | 'skipped' | 'failed';

/** A work request this desk saw, as kept in local storage. */
export interface SeenRequest {
  id: number;
  task: number;
  key: string;
  title: string;
  desk: string;
  agent: string;
  at: string;
  seen_at: string;
  outcome: SeenRequestOutcome;
  why: string | null;
}

/** Why a ticket cannot be worked on here right now. */
export type CannotWork = 'not-workable' | 'busy' | 'tkh' | 'no-folder';

/** How a run begins; every option may be left out. */
export interface StartOptions {
  /** Nobody watches this start: no banner, no dialog, no transcript opened. */
  unattended?: boolean;
  /** Start even though a live session exists for the ticket. */
  replaces?: boolean;
  folder?: string;
  agentId?: string;
  choice?: RunChoice;
  autopilot?: { claim: number; desk: number | null };
  fromRequest?: { id: number; requester: WorkSession['requester'] };
  request?: { from: string; text: string };
  /** The person's follow-up whose words the brief carries: stored with the start until TKH takes them. */
  followUp?: FollowUpOwed;
  /** Awaited right before TKH is asked to start the agent; false stops the start. */
  proceed?: () => boolean | Promise<boolean>;
}

export interface StartResult {
  ok: boolean;
  why?: string;
  /** A failure comment was queued. */
  commented?: boolean;
  /** The start showed why itself, in a view it opened or its own banner. */
  shown?: boolean;
}

export type FollowUpResult = 'sent' | 'reopened' | 'restarted';

/** What the work provider offers the views. */
export interface WorkValue {
  settings: Settings | undefined;
  /** TKH's connection; null until the first answer. */
  tkh: HookStatus | null;
  /** This desk's sessions, most recently saved first. Views draw what they show of them with
   * `useSessions`: a save changes the sessions, not the work value. */
  sessions: SessionsSource;
  /** The service's runs that are running or waiting. */
  remote: readonly ServerRunRecord[];
  remoteAt: number | null;
  remoteError: string;
  needsYou: number;
  catalog: Catalog | null;
  /** Conversation id -> pending permission gates. */
  gates: Readonly<Record<string, Gates>>;
  /** Ticket id -> the step (0, 1 or 2) of a start in progress. */
  startStep: Readonly<Record<number, number>>;
  launching: Readonly<Record<number, boolean>>;
  launchError: Readonly<Record<number, string>>;
  /** At most three, oldest first. */
  toasts: readonly Toast[];
  /** The ticket whose transcript panel is open. */
  transcriptTask: number | null;
  /** The ticket whose work setup dialog is open. */
  setup: Ticket | null;
  /** The work requests this desk saw, newest first. */
  requests: readonly SeenRequest[];
  desk: DeskStatus | null;
  ticketWork: TicketWork;

  refreshRemote: () => void;
  /** Adds a toast and gives its id. */
  toast: (t: Omit<Toast, 'id'>) => number;
  /** Removes that toast; without an id, the newest. */
  dismissToast: (id?: number) => void;
  openTranscript: (taskId: number | null) => void;
  openSetup: (t: Ticket | null) => void;
  sessionFor: (taskId: number) => WorkSession | undefined;
  connectTkh: () => Promise<HookStatus>;
  launchTkh: (folder: string) => Promise<HookStatus>;
  listTkhProjects: () => Promise<TkhProject[]>;
  loadCatalog: (window?: string) => Promise<Catalog | null>;
  /** Asks for TKH's program, remembers it, and reads TKH's status again. */
  chooseTkh: () => Promise<void>;
  agentFor: (projectId: number) => string;
  chooseAgent: (projectId: number, agent: string) => Promise<void>;
  canWork: (t: Ticket) => { ok: boolean; why?: CannotWork };
  turnOn: (projectId: number) => Promise<void>;
  forget: (session: WorkSession) => Promise<void>;
  clearLaunchError: (taskId: number) => void;
  /** The folders remembered for the ticket's project, and the first of them. */
  foldersFor: (t: Ticket) => string[];
  folderFor: (t: Ticket) => string | undefined;
  /** Remembers the folder for the project. */
  chooseFolder: (projectId: number, path: string) => Promise<Settings>;
  startWork: (t: Ticket, options?: StartOptions) => Promise<StartResult>;
  /** The start's result; null when the ticket could not be read, which the banner says. */
  retry: (taskId: number) => Promise<StartResult | null>;
  cancelWork: (session: WorkSession) => Promise<void>;
  focusTkh: (session?: WorkSession) => Promise<void>;
  openInTkh: (session: WorkSession) => Promise<void>;
  loadTranscript: (session: WorkSession) => Promise<void>;
  followUp: (session: WorkSession, text: string) => Promise<FollowUpResult>;
}

export const WorkCtx = createContext<WorkValue | null>(null);

/** The sessions as they are now, and word of each change of them. */
export interface SessionsSource {
  list: () => readonly WorkSession[];
  /** Calls `listener` after each change; gives the call that stops it. */
  subscribe: (listener: () => void) => () => void;
}

/** A source over `list`, whose owner calls `changed` after each change of it. */
export function sessionsSource(list: () => readonly WorkSession[]): SessionsSource & { changed: () => void } {
  const listeners = new Set<() => void>();
  return {
    list,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    changed: () => listeners.forEach((listener) => listener()),
  };
}

/**
 * What a view shows of the sessions, picked from `source` again at each change of them: the view
 * draws again only when that differs by `same`, so a save of what it does not show draws nothing.
 */
export function usePicked<T>(source: SessionsSource, pick: (sessions: readonly WorkSession[]) => T, same: (a: T, b: T) => boolean = sameJson): T {
  const picked = pick(source.list());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const latest = useRef({ pick, picked, same });
  latest.current = { pick, picked, same };
  useLayoutEffect(() => {
    const check = () => {
      const shown = latest.current;
      if (!shown.same(shown.pick(source.list()), shown.picked)) redraw(0);
    };
    const stop = source.subscribe(check);
    // A change between the drawing and the subscription.
    check();
    return stop;
  }, [source]);
  return picked;
}

/** What the view shows of the work provider's sessions; see `usePicked`. */
export function useSessions<T>(pick: (sessions: readonly WorkSession[]) => T, same?: (a: T, b: T) => boolean): T {
  return usePicked(useWork().sessions, pick, same);
}

/** Every session, drawn again at any change of the list. */
export function useSessionList(): readonly WorkSession[] {
  return useSessions((list) => list, Object.is);
}

/** The ticket's session, drawn again at any change of it. */
export function useSessionFor(taskId: number | null, same?: (a?: WorkSession, b?: WorkSession) => boolean): WorkSession | undefined {
  return useSessions((list) => (taskId === null ? undefined : sessionOfTicket(list, taskId)), same);
}

/** Conversation id -> TKH's turns as last seen. Apart from the work value: a new turn then draws
 * the views that show turns, not every view of the work. */
export type Transcripts = Readonly<Record<string, readonly Turn[]>>;

export const TranscriptsCtx = createContext<Transcripts>({});

const noTurns: readonly Turn[] = [];

/** The turns of a conversation as last seen; none for a run without one yet. */
export function useTranscript(conversation: string | null | undefined): readonly Turn[] {
  const transcripts = useContext(TranscriptsCtx);
  return (conversation && transcripts[conversation]) || noTurns;
}

export function useWork(): WorkValue {
  const work = useContext(WorkCtx);
  if (!work) throw new Error('useWork outside WorkProvider');
  return work;
}
