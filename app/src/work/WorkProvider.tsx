// The work provider: the engine of work sessions in the page. It mirrors the native session
// store, keeps the organisation's open runs and TKH's connection, announces the desk's folders,
// holds the toasts every area raises, and offers all of it with the work actions to the views.
// The flows themselves live in their own modules and work on the engine it builds.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type DeskStatus, type Settings } from '../api';
import { listen, openDialog } from '../bridge';
import { isPhone } from '../phone';
import { useStore } from '../store';
import type { Ticket } from '../tickets';
import { tkhClientFor, type HookStatus, type TkhProject } from '../tkh';
import { WorkCtx, type CannotWork, type WorkValue } from './context';
import { WorkEngine, type EngineWorld } from './engine';
import { EngineCtx } from './engineContext';
import { countNeedsYou } from './needsYou';
import { isLive, type ServerRun } from './runs';
import { normalizeTicketWork, type Catalog } from './runSettings';
import type { Gates, Turn, WorkSession } from './sessions';
import { codebaseKey, ticketProject } from './ticketProject';
import type { Toast } from './toasts';
import { useEvery } from './useEvery';

/** How many toasts stay on screen; a new one pushes out the oldest. */
export const maxToasts = 3;
/** How often the service's open runs are read, and how long after a change of the store. */
export const remoteEveryMs = 30_000;
export const remoteAfterChangeMs = 1_500;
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

// TEMPORARY while the engine is being built on its branch; must be gone before landing.
const notYet = () => Promise.reject(new Error('not built yet'));
const notBuiltYet = {
  startStep: {},
  launching: {},
  launchError: {},
  requests: [],
  clearLaunchError: () => {},
  retry: notYet,
  cancelWork: notYet,
  focusTkh: notYet,
  openInTkh: notYet,
  loadTranscript: notYet,
  followUp: notYet,
} satisfies Partial<WorkValue>;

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
  const [sessions, setSessions] = useState<readonly WorkSession[]>([]);
  const [remote, setRemote] = useState<readonly ServerRun[]>([]);
  const [remoteAt, setRemoteAt] = useState<number | null>(null);
  const [remoteError, setRemoteError] = useState('');
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [transcripts] = useState<Readonly<Record<string, readonly Turn[]>>>({});
  const [gates] = useState<Readonly<Record<string, Gates>>>({});
  const [transcriptTask, setTranscriptTask] = useState<number | null>(null);
  const [desk, setDesk] = useState<DeskStatus | null>(null);

  const projects = useMemo(() => [...store.projectById.values()].map((entry) => entry.project), [store.projectById]);
  const meId = typeof store.me?.id === 'number' ? store.me.id : null;
  const world = useRef<EngineWorld>({ settings, org, projects, meId, setBanner: store.setBanner });
  world.current = { settings, org, projects, meId, setBanner: store.setBanner };
  const latest = useRef({ onSettings, refresh: store.refresh });
  latest.current = { onSettings, refresh: store.refresh };

  const toast = useCallback((t: Omit<Toast, 'id'>) => {
    const id = ++lastId.current;
    setToasts((shown) => [...shown, { ...t, id }].slice(-maxToasts));
    return id;
  }, []);

  const mounted = useRef(true);
  const engine = useMemo(() => {
    // Replies that arrive after the provider is gone change nothing.
    const whileMounted =
      <A extends unknown[]>(set: (...args: A) => void) =>
      (...args: A) => {
        if (mounted.current) set(...args);
      };
    return new WorkEngine({
      tkh: tkhClientFor(phone),
      world: () => world.current,
      set: {
        sessions: whileMounted((list) => setSessions(list)),
        remote: whileMounted((runs, at) => (setRemote(runs), setRemoteAt(at))),
        remoteError: whileMounted(setRemoteError),
        tkh: whileMounted(setTkh),
        catalog: whileMounted(setCatalog),
        toast,
      },
    });
  }, [phone, toast]);

  useEffect(() => setSettings(storeSettings), [storeSettings]);

  useEffect(() => {
    mounted.current = true;
    engine.tkhClient.status().then((status) => engine.setTkh(status), () => {});
    api.work.list().then(
      (list) => {
        engine.takeSessions(list);
        if (engine.openRuns) void engine.checkServerRuns(engine.openRuns);
      },
      () => {},
    );
    api.desks.status().then((status) => mounted.current && setDesk(status), () => {});
    return () => {
      mounted.current = false;
    };
  }, [engine]);

  useEvent<HookStatus>('tkh:status', (status) => engine.setTkh(status));
  useEvent<unknown>('work:changed', (list) => engine.takeSessions(list));
  useEvent<DeskStatus>('desk:changed', setDesk);

  const refreshRemote = useCallback(() => void engine.refreshRemote(), [engine]);
  useEvery(remoteEveryMs, refreshRemote, false, [engine]);
  useRefreshAfterChange(store.changed.n, refreshRemote);

  const connectTkh = useCallback(() => engine.tkhClient.connect().then((status) => engine.setTkh(status)), [engine]);
  const status = tkh?.status;
  const reconnecting = !phone && !!status && !settledStatuses.includes(status);
  useEvery(reconnectEveryMs, () => void connectTkh().catch(() => {}), !reconnecting, [status, connectTkh]);

  const connected = status === 'connected';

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
  const listTkhProjects = useCallback(
    () =>
      engine.tkhClient
        .request<{ projects?: TkhProject[] } | null>('projects.list')
        .then((reply) => (Array.isArray(reply?.projects) ? reply.projects : [])),
    [engine],
  );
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

  const sessionFor = useCallback((taskId: number) => sessions.find((s) => s.task_id === taskId), [sessions]);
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

  // Starting an agent needs TKH connected and a folder; without either the setup asks for them.
  const startWork = useCallback(
    async (t: Ticket, { folder }: { folder?: string } = {}) => {
      const ready = connected && !!(folder || folderFor(t));
      setSetup(ready ? null : t);
      return ready ? { ok: true } : { ok: false, why: connected ? 'no-folder' : 'tkh' };
    },
    [connected, folderFor],
  );

  const needsYou = useMemo(() => countNeedsYou(sessions, remote, meId), [sessions, remote, meId]);

  const value = useMemo<WorkValue>(
    () => ({
      ...notBuiltYet,
      settings,
      tkh,
      sessions,
      remote,
      remoteAt,
      remoteError,
      needsYou,
      catalog,
      transcripts,
      gates,
      toasts,
      transcriptTask,
      setup,
      desk,
      ticketWork,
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
      startWork,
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
      transcripts,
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
      startWork,
    ],
  );
  return (
    <EngineCtx.Provider value={engine}>
      <WorkCtx.Provider value={value}>{children}</WorkCtx.Provider>
    </EngineCtx.Provider>
  );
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
