// The work provider: the engine of work sessions in the page. It holds the toasts that every
// area raises, TKH's connection with its actions, the ticket whose work setup is open, and the
// folders each project is worked in.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, type Settings } from '../api';
import { listen, openDialog } from '../bridge';
import type { Ticket } from '../tickets';
import { tkhClient, type HookStatus, type TkhProject } from '../tkh';
import { WorkCtx, type WorkValue } from './context';
import { normalizeTicketWork } from './runSettings';
import { codebaseKey, ticketProject } from './ticketProject';
import type { Toast } from './toasts';

/** How many toasts stay on screen; a new one pushes out the oldest. */
export const maxToasts = 3;

export interface WorkProviderProps {
  children: ComponentChildren;
  /** The store's settings; the provider's own saves replace them. */
  settings?: Settings;
  org?: string;
  /** Receives the settings whenever the provider saved them. */
  onSettings?: (settings: Settings) => void;
}

// TEMPORARY while the engine is being built on its branch; must be gone before landing.
const notYet = () => Promise.reject(new Error('not built yet'));
const notBuiltYet = {
  sessions: [],
  remote: [],
  remoteAt: null,
  remoteError: '',
  needsYou: 0,
  catalog: null,
  transcripts: {},
  gates: {},
  startStep: {},
  launching: {},
  launchError: {},
  transcriptTask: null,
  requests: [],
  desk: null,
  ticketWork: normalizeTicketWork(undefined),
  refreshRemote: () => {},
  openTranscript: () => {},
  sessionFor: () => undefined,
  loadCatalog: () => Promise.resolve(null),
  agentFor: () => '',
  chooseAgent: notYet,
  canWork: () => ({ ok: false }),
  turnOn: notYet,
  forget: notYet,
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

export function WorkProvider({ children, settings: storeSettings, org, onSettings }: WorkProviderProps) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastId = useRef(0);
  const [tkh, setTkh] = useState<HookStatus | null>(null);
  const [setup, setSetup] = useState<Ticket | null>(null);
  const [settings, setSettings] = useState<Settings | undefined>(storeSettings);
  const latest = useRef({ settings, onSettings });
  latest.current = { settings, onSettings };

  useEffect(() => setSettings(storeSettings), [storeSettings]);

  useEffect(() => {
    let live = true;
    tkhClient.status().then((status) => live && setTkh(status), () => {});
    const unlisten = listen<HookStatus>('tkh:status', (event) => setTkh(event.payload));
    return () => {
      live = false;
      void unlisten.then((stop) => stop(), () => {});
    };
  }, []);

  const toast = useCallback((t: Omit<Toast, 'id'>) => {
    const id = ++lastId.current;
    setToasts((shown) => [...shown, { ...t, id }].slice(-maxToasts));
    return id;
  }, []);

  const dismissToast = useCallback((id?: number) => {
    setToasts((shown) => (id === undefined ? shown.slice(0, -1) : shown.filter((t) => t.id !== id)));
  }, []);

  const saved = useCallback((next: Settings) => {
    setSettings(next);
    latest.current.onSettings?.(next);
    return next;
  }, []);

  const connectTkh = useCallback(() => tkhClient.connect().then((status) => (setTkh(status), status)), []);
  const launchTkh = useCallback(
    (folder: string) => tkhClient.launch(folder, false).then((status) => (setTkh(status), status)),
    [],
  );
  const listTkhProjects = useCallback(
    () =>
      tkhClient
        .request<{ projects?: TkhProject[] } | null>('projects.list')
        .then((reply) => (Array.isArray(reply?.projects) ? reply.projects : [])),
    [],
  );
  const chooseTkh = useCallback(async () => {
    const path = await openDialog(tkhDialogOptions());
    const current = latest.current.settings;
    if (path && current) saved(await api.saveSettings({ ...current, tkh_path: path }));
    setTkh(await tkhClient.status());
  }, [saved]);
  const chooseFolder = useCallback(
    (projectId: number, path: string) => api.chooseCodebase(projectId, path).then(saved),
    [saved],
  );

  const foldersFor = useCallback(
    (t: Ticket): string[] => {
      const key = codebaseKey(org, ticketProject(t).id);
      const codebases = settings?.codebases as Record<string, unknown> | undefined;
      const folders = key ? codebases?.[key] : undefined;
      return Array.isArray(folders) ? folders.filter((f): f is string => typeof f === 'string') : [];
    },
    [org, settings],
  );
  const folderFor = useCallback((t: Ticket) => foldersFor(t)[0], [foldersFor]);

  // Starting an agent needs TKH connected and a folder; without either the setup asks for them.
  const startWork = useCallback(
    async (t: Ticket, { folder }: { folder?: string } = {}) => {
      const ready = tkh?.status === 'connected' && !!(folder || folderFor(t));
      setSetup(ready ? null : t);
      return ready ? { ok: true } : { ok: false, why: tkh?.status === 'connected' ? 'no-folder' : 'tkh' };
    },
    [tkh, folderFor],
  );

  const value = useMemo<WorkValue>(
    () => ({
      ...notBuiltYet,
      toasts,
      toast,
      dismissToast,
      settings,
      tkh,
      setup,
      openSetup: setSetup,
      connectTkh,
      launchTkh,
      listTkhProjects,
      chooseTkh,
      foldersFor,
      folderFor,
      chooseFolder,
      startWork,
    }),
    [toasts, toast, dismissToast, settings, tkh, setup, connectTkh, launchTkh, listTkhProjects, chooseTkh, foldersFor, folderFor, chooseFolder, startWork],
  );
  return <WorkCtx.Provider value={value}>{children}</WorkCtx.Provider>;
}
