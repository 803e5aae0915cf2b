// A work provider's value for tests of views that only raise toasts or read a few members.
import { normalizeTicketWork, sessionOfTicket, sessionsSource, type SessionsSource, type WorkSession, type WorkValue } from '../work';

const refused = () => Promise.reject(new Error('not in this test'));

/** Sessions that never change. */
export function fixedSessions(list: readonly WorkSession[]): SessionsSource {
  return sessionsSource(() => list);
}

/** Sessions the test changes as the engine does: the work value stays, the views are told. */
export function changingSessions(first: readonly WorkSession[]) {
  let list = first;
  const source = sessionsSource(() => list);
  return {
    source,
    change: (next: readonly WorkSession[]) => {
      list = next;
      source.changed();
    },
  };
}

/** The members a test gives, its sessions as a list. */
export type WorkFields = Omit<Partial<WorkValue>, 'sessions'> & { sessions?: readonly WorkSession[] };

export function workValue<T extends WorkFields>({ sessions = [], ...fields }: T): WorkValue & Omit<T, 'sessions'> {
  return {
    settings: undefined,
    tkh: null,
    sessions: fixedSessions(sessions),
    remote: [],
    remoteAt: null,
    remoteError: '',
    needsYou: 0,
    catalog: null,
    gates: {},
    startStep: {},
    launching: {},
    launchError: {},
    toasts: [],
    transcriptTask: null,
    setup: null,
    requests: [],
    desk: null,
    ticketWork: normalizeTicketWork(undefined),
    refreshRemote: () => {},
    toast: () => 0,
    dismissToast: () => {},
    openTranscript: () => {},
    openSetup: () => {},
    sessionFor: (taskId) => sessionOfTicket(sessions, taskId),
    connectTkh: refused,
    launchTkh: refused,
    listTkhProjects: refused,
    loadCatalog: refused,
    chooseTkh: refused,
    agentFor: () => '',
    chooseAgent: refused,
    canWork: () => ({ ok: false }),
    turnOn: refused,
    forget: refused,
    clearLaunchError: () => {},
    foldersFor: () => [],
    folderFor: () => undefined,
    chooseFolder: refused,
    startWork: refused,
    retry: refused,
    cancelWork: refused,
    focusTkh: refused,
    openInTkh: refused,
    loadTranscript: refused,
    followUp: refused,
    ...fields,
  } as WorkValue & Omit<T, 'sessions'>;
}
