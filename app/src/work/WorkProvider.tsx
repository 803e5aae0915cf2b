// The work provider: the engine of work sessions in the page. It mirrors the native session
// store, keeps the organisation's open runs and TKH's connection, announces the desk's folders,
// holds the toasts every area raises, and offers all of it with the work actions to the views.
// The flows themselves live in their own modules and work on the engine it builds.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type DeskStatus, type Settings } from '../api';
import { listen, openDialog } from '../bridge';
import { sameJson } from '../lib';
import { isPhone } from '../phone';
import { useStore } from '../store';
import type { Ticket } from '../tickets';
import { listProjects, tkhClientFor, type HookStatus } from '../tkh';
import { sessionsSource, TranscriptsCtx, usePicked, WorkCtx, type CannotWork, type SeenRequest, type StartOptions, type Transcripts, type WorkValue } from './context';
import { createDeskInbox, engineDeps } from './deskInbox';
import { WorkEngine, type EngineWorld } from './engine';
import { EngineCtx } from './engineContext';
import { cancelWork, focusTkh, loadTranscript, moveOwedStages, openInTkh } from './finish';
import { handleTkhEvent, hearStatus, lookAtRun, reconcile, type TkhEvent } from './follow';
import { countNeedsYou } from './needsYou';
import { isLive, type ServerRunRecord } from './runs';
import { normalizeTicketWork, type Catalog } from './runSettings';
import type { Gates, WorkSession } from './sessions';
import { retry, startWork } from './start';
import { codebaseKey, ticketProject } from './ticketProject';
import type { Toast } from './toasts';
import { useEvery, useSpacedEvery } from './useEvery';

/** How many toasts stay on screen; a new one pushes out the oldest. */
export const maxToasts = 3;
/** How often the service's open runs are read, and how long after a change of the store. */
export const remoteEveryMs = 30_000;
export const remoteAfterChangeMs = 1_500;
/** How often flows whose save was refused are tried again (a save that holds tries them at once),
 * and the stage moves that finishes could not make. */
export const owedEveryMs = 30_000;
/** How often a lost connection to TKH is tried again. */
export const reconnectEveryMs = 60_000;

/** TKH statuses a new connection attempt cannot help. */
const settledStatuses = ['connected', 'not-allowed', 'waiting-consent', 'connecting', 'starting'];

export interface WorkProviderProps {
  children: ComponentChildren;
  /** The store's settings; the provider's own saves replace them. */
  settings?: Settings;
  org?: string;
  /** Receives the settings whenever the provider saved them. */
  onSettings?: (settings: Settings) => void;
  /** The phone layout keeps TKH, the folder announce and the desk's inbox off. */
  phone?: boolean;
}

function tkhDialogOptions() {
  const windows = /Windows/.test(navigator.userAgent);
  return {
    title: 'Where is Tinkerhaw (tinkerhaw)?',
    multiple: false,
    directory: false,
    ...(windows ? { filters: [{ name: 'TKH', extensions: ['exe'] }] } : {}),
  };
}

function stringMap(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** Runs listen's subscription for the provider's life; an event after the end is not heard. */
function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const stop = listen<T>(event, (e) => latest.current(e.payload));
    return () => void stop.then((unlisten) => unlisten(), () => {});
  }, [event]);
}

export function WorkProvider({ children, settings: storeSettings, org, onSettings, phone = isPhone }: WorkProviderProps) {
  const store = useStore();
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);
  const [tkh, setTkh] = useState<HookStatus | null>(null);
  const [setup, setSetup] = useState<Ticket | null>(null);
  const [settings, setSettings] = useState<Settings | undefined>(storeSettings);
  const [remote, setRemote] = useState<readonly ServerRunRecord[]>([]);
  // When the open runs were last read. Only a failed read shows it, so a read that answers draws
  // nothing for it: each 30 s read would otherwise draw every view.
  const [remoteAt, setRemoteAt] = useState<number | null>(null);
  const lastRemoteRead = useRef<number | null>(null);
  const [remoteError, setRemoteError] = useState('');
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [transcripts, setTranscripts] = useState<Transcripts>({});
  const [gates, setGates] = useState<Readonly<Record<string, Gates>>>({});
  const [startStep, setStartStep] = useState<Readonly<Record<number, number>>>({});
  const [launching, setLaunching] = useState<Readonly<Record<number, boolean>>>({});
  const [launchError, setLaunchError] = useState<Readonly<Record<number, string>>>({});
  const [requests, setRequests] = useState<readonly SeenRequest[]>([]);
  const [transcriptTask, setTranscriptTask] = useState<number | null>(null);
  const [desk, setDesk] = useState<DeskStatus | null>(null);
  const [listReads, setListReads] = useState(0);

  const projects = useMemo(() => [...store.projectById.values()].map((entry) => entry.project), [store.projectById]);
  const meId = typeof store.me?.id === 'number' ? store.me.id : null;
  const world = useRef<EngineWorld>(null as unknown as EngineWorld);
  const latest = useRef({ onSettings, refresh: store.refresh });
  latest.current = { onSettings, refresh: store.refresh };

  const toast = useCallback((t: Omit<Toast, 'id'>) => {
    const id = ++lastId.current;
    setToasts((shown) => [...shown, { ...t, id }].slice(-maxToasts));
    return id;
  }, []);

  const mounted = useRef(true);
  const { engine, sessions } = useMemo(() => {
    // Replies that arrive after the provider is gone change nothing.
    const whileMounted =
      <A extends unknown[]>(set: (...args: A) => void) =>
      (...args: A) => {
        if (mounted.current) set(...args);
      };
    // The engine holds the sessions; the views that show them are told of each change.
    const sessions = sessionsSource(() => engine.sessions);
    const engine: WorkEngine = new WorkEngine({
      tkh: tkhClientFor(phone),
      world: () => world.current,
      set: {
        sessions: whileMounted(sessions.changed),
        remote: whileMounted((runs, at) => {
          lastRemoteRead.current = at;
          setRemote((shown) => (sameJson(shown, runs) ? shown : runs));
        }),
        remoteError: whileMounted((text) => {
          setRemoteError(text);
          if (text) setRemoteAt(lastRemoteRead.current);
        }),
        tkh: whileMounted(setTkh),
        catalog: whileMounted(setCatalog),
        toast,
        transcript: whileMounted((conversation, change) =>
          setTranscripts((all) => ({ ...all, [conversation]: change(all[conversation] ?? []) })),
        ),
        gates: whileMounted((conversation, pending) => setGates((all) => ({ ...all, [conversation]: pending }))),
        startStep: whileMounted((taskId, step) => setStartStep((all) => withEntry(all, taskId, step))),
        launching: whileMounted((taskId, on) => setLaunching((all) => withEntry(all, taskId, on || null))),
        launchError: whileMounted((taskId, why) => setLaunchError((all) => withEntry(all, taskId, why))),
        setup: whileMounted(setSetup),
        transcriptTask: whileMounted(setTranscriptTask),
      },
      onListReadAgain: whileMounted(() => setListReads((n) => n + 1)),
      hearStatus,
      lookAtRun,
    });
    return { engine, sessions };
  }, [phone, toast]);

  useEffect(() => setSettings(storeSettings), [storeSettings]);

  useEffect(() => {
    mounted.current = true;
    engine.tkhClient.status().then((status) => engine.setTkh(status), () => {});
    void engine.readSessions().then((read) => {
      if (read && engine.openRuns) void engine.checkServerRuns(engine.openRuns);
    });
    api.desks.status().then((status) => mounted.current && setDesk(status), () => {});
    return () => {
      mounted.current = false;
    };
  }, [engine]);

  useEvent<HookStatus>('tkh:status', (status) => engine.setTkh(status));
  useEvent<TkhEvent>('tkh:event', (event) => void handleTkhEvent(engine, event ?? {}));
  useEvent<unknown>('work:changed', (list) => engine.takeSessions(list));
  useEvent<DeskStatus>('desk:changed', setDesk);

  const refreshRemote = useCallback(() => void engine.refreshRemote(), [engine]);
  useEvery(remoteEveryMs, refreshRemote, false, [engine]);
  useRefreshAfterChange(store.changed.n, refreshRemote);
  useEvery(owedEveryMs, () => void engine.retryOwed(), false, [engine]);
  useEvery(owedEveryMs, () => void moveOwedStages(engine), false, [engine]);

  const connectTkh = useCallback(() => engine.tkhClient.connect().then((status) => engine.setTkh(status)), [engine]);
  const status = tkh?.status;
  const reconnecting = !phone && !!status && !settledStatuses.includes(status);
  // Every attempt, the native side's own included, passes through "connecting": spaced, so that
  // the status events of a failed attempt never bring on the next one.
  useSpacedEvery(reconnectEveryMs, () => void connectTkh().catch(() => {}), !reconnecting);

  const connected = status === 'connected';
  // Stored sessions read first, or again after they could not be read, missed TKH's events meanwhile.
  useEffect(() => {
    if (connected) void reconcile(engine);
  }, [connected, engine, listReads]);

  const dismissToast = useCallback((id?: number) => {
    setToasts((shown) => (id === undefined ? shown.slice(0, -1) : shown.filter((t) => t.id !== id)));
  }, []);

  const saved = useCallback((next: Settings) => {
    setSettings(next);
    world.current = { ...world.current, settings: next };
    latest.current.onSettings?.(next);
    return next;
  }, []);

  const launchTkh = useCallback(
    (folder: string) => engine.tkhClient.launch(folder, false).then((status) => engine.setTkh(status)),
    [engine],
  );
  const listTkhProjects = useCallback(() => listProjects(engine.tkhClient), [engine]);
  const loadCatalog = useCallback((window?: string) => engine.loadCatalog(window), [engine]);
  const chooseTkh = useCallback(async () => {
    const path = await openDialog(tkhDialogOptions());
    const current = world.current.settings;
    if (path && current) saved(await api.saveSettings({ ...current, tkh_path: path }));
    engine.setTkh(await engine.tkhClient.status());
  }, [engine, saved]);
  const chooseFolder = useCallback(
    (projectId: number, path: string) => api.chooseCodebase(projectId, path).then(saved),
    [saved],
  );

  const ticketWork = useMemo(() => normalizeTicketWork(settings?.ticket_work), [settings]);
  const agentFor = useCallback(
    (projectId: number) => {
      const key = codebaseKey(org, projectId);
      const chosen = key ? stringMap(settings?.work_agents)[key] : undefined;
      const fallback = settings?.work_agent_default;
      return (typeof chosen === 'string' && chosen) || ticketWork.agent || (typeof fallback === 'string' ? fallback : '');
    },
    [org, settings, ticketWork],
  );
  const chooseAgent = useCallback(
    async (projectId: number, agent: string) => {
      const current = world.current.settings;
      const key = codebaseKey(org, projectId);
      if (!current || !key) return;
      const agents = { ...stringMap(current.work_agents) };
      if (agent) agents[key] = agent;
      else delete agents[key];
      saved(await api.saveSettings({ ...current, work_agents: agents }));
    },
    [org, saved],
  );

  const foldersFor = useCallback(
    (t: Ticket): string[] => {
      const key = codebaseKey(org, ticketProject(t).id);
      const folders = key ? stringMap(settings?.codebases)[key] : undefined;
      return Array.isArray(folders) ? folders.filter((f): f is string => typeof f === 'string') : [];
    },
    [org, settings],
  );
  const folderFor = useCallback((t: Ticket) => foldersFor(t)[0], [foldersFor]);

  world.current = {
    settings,
    org,
    projects,
    meId,
    me: store.me,
    projectById: store.projectById,
    setBanner: store.setBanner,
    clearBanner: store.clearBanner,
    upsert: store.upsert,
    agentFor,
    foldersFor,
    chooseFolder,
    transcriptTask,
  };

  const sessionFor = useCallback((taskId: number) => engine.sessionFor(taskId), [engine]);
  const canWork = useCallback(
    (t: Ticket): { ok: boolean; why?: CannotWork } => {
      const projectId = ticketProject(t).id;
      const entry = projectId === null ? undefined : store.projectById.get(projectId);
      if (!entry?.project.agent_workable) return { ok: false, why: 'not-workable' };
      const session = sessionFor(t.id);
      if (session && isLive(session)) return { ok: false, why: 'busy' };
      if (!folderFor(t)) return { ok: false, why: 'no-folder' };
      return connected ? { ok: true } : { ok: false, why: 'tkh' };
    },
    [store.projectById, sessionFor, folderFor, connected],
  );
  const turnOn = useCallback(async (projectId: number) => {
    await api.setAgentWorkable(projectId, true);
    await latest.current.refresh();
  }, []);
  const forget = useCallback(
    async (session: WorkSession) => engine.takeSessions(await api.work.remove(session.task_id)),
    [engine],
  );

  const actions = useMemo(
    () => ({
      startWork: (t: Ticket, options?: StartOptions) => startWork(engine, t, options),
      retry: (taskId: number) => retry(engine, taskId),
      cancelWork: (session: WorkSession) => cancelWork(engine, session),
      focusTkh: (session?: WorkSession) => focusTkh(engine, session),
      openInTkh: (session: WorkSession) => openInTkh(engine, session),
      loadTranscript: (session: WorkSession) => loadTranscript(engine, session),
      clearLaunchError: (taskId: number) => setLaunchError((all) => withEntry(all, taskId, null)),
    }),
    [engine],
  );

  const people = useRef(store.people);
  people.current = store.people;
  const inbox = useMemo(
    () =>
      createDeskInbox({
        ...engineDeps(engine),
        settings: () => world.current.settings,
        meId: () => world.current.meId,
        personName: (id) => people.current.find((p) => p.id === id)?.name,
        toast,
        notify: (kind, title, body, taskId) => void engine.notify(kind, title, body, taskId),
        onRequests: (list) => mounted.current && setRequests(list),
      }),
    [engine, toast],
  );
  useEffect(() => {
    engine.settleFollowUps = inbox.settleFollowUps;
    engine.settleFollowUpsHeard = inbox.settleFollowUpsHeard;
  }, [engine, inbox]);
  useEffect(() => setRequests(inbox.requests()), [inbox]);
  const feedCount = store.feed.n;
  const latestFeed = useRef(store.feed.events);
  latestFeed.current = store.feed.events;
  useEffect(() => {
    if (!phone) inbox.take(latestFeed.current);
  }, [inbox, phone, feedCount, meId]);
  useEffect(() => {
    if (!phone) void inbox.catchUp();
  }, [inbox, phone, status, meId]);

  const needsYou = usePicked(sessions, (list) => countNeedsYou(list, remote, meId), Object.is);

  const value = useMemo<WorkValue>(
    () => ({
      settings,
      tkh,
      sessions,
      remote,
      remoteAt,
      remoteError,
      needsYou,
      catalog,
      gates,
      toasts,
      transcriptTask,
      setup,
      desk,
      ticketWork,
      startStep,
      launching,
      launchError,
      requests,
      followUp: inbox.followUp,
      ...actions,
      refreshRemote,
      toast,
      dismissToast,
      openTranscript: setTranscriptTask,
      openSetup: setSetup,
      sessionFor,
      connectTkh,
      launchTkh,
      listTkhProjects,
      loadCatalog,
      chooseTkh,
      agentFor,
      chooseAgent,
      canWork,
      turnOn,
      forget,
      foldersFor,
      folderFor,
      chooseFolder,
    }),
    [
      settings,
      tkh,
      sessions,
      remote,
      remoteAt,
      remoteError,
      needsYou,
      catalog,
      gates,
      toasts,
      transcriptTask,
      setup,
      desk,
      ticketWork,
      refreshRemote,
      toast,
      dismissToast,
      sessionFor,
      connectTkh,
      launchTkh,
      listTkhProjects,
      loadCatalog,
      chooseTkh,
      agentFor,
      chooseAgent,
      canWork,
      turnOn,
      forget,
      foldersFor,
      folderFor,
      chooseFolder,
      startStep,
      launching,
      launchError,
      requests,
      inbox,
      actions,
    ],
  );
  return (
    <EngineCtx.Provider value={engine}>
      <WorkCtx.Provider value={value}>
        <TranscriptsCtx.Provider value={transcripts}>{children}</TranscriptsCtx.Provider>
      </WorkCtx.Provider>
    </EngineCtx.Provider>
  );
}

/** The record with the ticket's entry set, or removed for null. */
function withEntry<T>(all: Readonly<Record<number, T>>, taskId: number, value: T | null): Readonly<Record<number, T>> {
  const next = { ...all };
  if (value === null) delete next[taskId];
  else next[taskId] = value;
  return next;
}

/** Reads again a while after the store's change counter moved; a newer change starts the wait over. */
function useRefreshAfterChange(changes: number, refresh: () => void): void {
  const first = useRef(changes);
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    if (changes === first.current) return;
    const timer = setTimeout(() => latest.current(), remoteAfterChangeMs);
    return () => clearTimeout(timer);
  }, [changes]);
}
