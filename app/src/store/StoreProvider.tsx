// Holds the organisation's backlog for every view while a person is signed in.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { AuthStatus, Settings } from '../api';
import type { Program, Project } from '../tickets';
import { Backlog, pollSecondsOf, type StoreActions } from './backlog';
import { StoreCtx } from './context';
import { knownPeople } from './people';
import type { Store } from './types';

export interface StoreProviderProps {
  auth: AuthStatus;
  settings: Settings | undefined;
  children?: ComponentChildren;
}

function projectsById(programs: readonly Program[]): Store['projectById'] {
  const found = new Map<number, { project: Project; program: Program }>();
  for (const program of programs) {
    for (const project of program.projects ?? []) found.set(project.id, { project, program });
  }
  return found;
}

function actionsOf(backlog: Backlog): StoreActions {
  const { refresh, showProject, loadAssignable, reloadBoards, loadOlderChanges, upsert } = backlog;
  const { createLabel, edit, move, setBoardPref, setBanner, clearBanner } = backlog;
  return {
    refresh, showProject, loadAssignable, reloadBoards, loadOlderChanges, upsert,
    createLabel, edit, move, setBoardPref, setBanner, clearBanner,
  };
}

export function StoreProvider({ auth, settings, children }: StoreProviderProps) {
  const pollSeconds = pollSecondsOf(settings);
  const [backlog] = useState(() => new Backlog(pollSeconds));
  const [state, setState] = useState(backlog.state);

  useEffect(() => {
    const unsubscribe = backlog.subscribe(setState);
    backlog.start();
    return () => {
      unsubscribe();
      backlog.stop();
    };
  }, [backlog]);
  useEffect(() => backlog.setPollSeconds(pollSeconds), [backlog, pollSeconds]);

  const actions = useMemo(() => actionsOf(backlog), [backlog]);
  const projectById = useMemo(() => projectsById(state.programs), [state.programs]);
  const boardTickets = state.project?.tickets;
  const people = useMemo(
    () => knownPeople(state.assignable, state.me, boardTickets ? [state.open, boardTickets] : [state.open]),
    [state.assignable, state.me, state.open, boardTickets],
  );
  const value = useMemo<Store>(
    () => ({ ...state, ...actions, auth, settings, people, projectById }),
    [state, actions, auth, settings, people, projectById],
  );
  return <StoreCtx.Provider value={value}>{children}</StoreCtx.Provider>;
}
