// The three things an agent needs before it can work a ticket here: TKH found, TKH allowing
// this application, and a folder for the ticket's project. The steps follow TKH's live status.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { openDialog } from '../bridge';
import { useCode } from '../code';
import { ErrorNote, Icon, Kbd } from '../components';
import { errorText } from '../errors';
import { Modal } from '../frame';
import { primaryRepo, remoteMatchesRepo } from '../git';
import { isTypingTarget, useNow } from '../lib';
import { useStore } from '../store';
import type { Ticket } from '../tickets';
import { isTkhError, pathKey, shortPath, type TkhProject } from '../tkh';
import { ticketProject, useWork } from '../work';

/** How long TKH's consent question may stay unanswered before the dialog says so. */
export const consentWaitMs = 60_000;
/** At most this many folders are looked up for their git remote. */
export const maxCheckedFolders = 24;

type Action = 'tkh' | 'launch' | 'connect' | 'browse' | 'start';
type Mark = 'done' | 'now' | 'todo';

interface FolderCheck {
  is_git: boolean;
  normalized: string | null;
  pending: boolean;
}

function StepMark({ mark }: { mark: Mark }) {
  if (mark === 'done') {
    return (
      <span class="setup-tick ok" title="Done">
        <Icon name="check" size={12} />
        <span class="sr-only">Done</span>
      </span>
    );
  }
  if (mark === 'now') {
    return (
      <span class="setup-tick">
        <span class="spinner" />
        <span class="sr-only">Waiting</span>
      </span>
    );
  }
  return (
    <span class="setup-tick">
      <span class="step-dot" />
      <span class="sr-only">To do</span>
    </span>
  );
}

function Step({ mark, heading, children }: { mark: Mark; heading: string; children?: ComponentChildren }) {
  return (
    <li>
      <StepMark mark={mark} />
      <div>
        <strong>{heading}</strong>
        {children}
      </div>
    </li>
  );
}

function failureText(failure: unknown): string {
  return isTkhError(failure) ? failure.message : errorText(failure);
}

function allowLine(status: string, connected: boolean, waiting: boolean, late: boolean, found: boolean) {
  if (connected) return { text: 'Allowed.', failed: false };
  if (late) return { text: "Didn't get an answer in TKH.", failed: true };
  if (waiting) return { text: 'Waiting for you to click Allow in TKH…', failed: false };
  if (status === 'not-allowed') {
    return {
      text: 'TKH did not allow Brindlewick Desktop. Allow it under Settings → Phone Companion → Connected apps in TKH, then try again.',
      failed: true,
    };
  }
  if (status === 'starting' || status === 'connecting') return { text: 'Connecting to TKH…', failed: false };
  return { text: found ? 'TKH isn’t running.' : 'Find TKH first.', failed: false };
}

function recentPlaceholder(projects: TkhProject[] | null, connected: boolean): string {
  if (projects === null) return connected ? 'Reading TKH’s recent…' : 'TKH’s recent (once connected)';
  return projects.length > 0 ? 'Pick from TKH’s recent' : 'TKH has no recent projects';
}

function checkText(check: FolderCheck, clone: boolean, repo: string): string {
  if (clone) return `A clone of ${repo}, the project’s repository`;
  if (check.is_git && check.normalized) return `Not a clone of ${repo}, the project’s repository`;
  return check.is_git ? 'A git checkout without a remote' : 'Not a git checkout';
}

export function WorkSetupDialog({ t }: { t: Ticket }) {
  const work = useWork();
  const { projectById } = useStore();
  const { reposFor } = useCode();
  const now = useNow(1000);
  const [folder, setFolder] = useState(() => work.folderFor(t) ?? '');
  const [tkhProjects, setTkhProjects] = useState<TkhProject[] | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState<Action | ''>('');
  const [consentSince, setConsentSince] = useState<number | null>(null);
  const [repo, setRepo] = useState<{ repo: string } | null>(null);
  const [checks, setChecks] = useState<ReadonlyMap<string, FolderCheck>>(new Map());
  const asked = useRef(new Set<string>());
  const picked = useRef(false);

  const project = ticketProject(t);
  const projectId = project.id;
  const projectName =
    project.name ?? (projectId === null ? undefined : projectById.get(projectId)?.project.name) ?? 'this project';
  const status = work.tkh?.status ?? '';
  const found = !!work.tkh?.tkh_path || status === 'connected';
  const connected = status === 'connected';
  const waiting = status === 'waiting-consent';
  const ready = found && connected && folder !== '';
  const consentLate = waiting && consentSince !== null && now - consentSince > consentWaitMs;
  const isClone = (path: string) =>
    repo !== null && remoteMatchesRepo(checks.get(pathKey(path))?.normalized, repo.repo);

  useEffect(() => {
    if (!waiting) setConsentSince(null);
    else setConsentSince((since) => since ?? Date.now());
  }, [waiting]);

  useEffect(() => {
    if (!connected) return;
    let live = true;
    work.listTkhProjects().then(
      (list) => live && setTkhProjects(list),
      () => live && setTkhProjects([]),
    );
    return () => {
      live = false;
    };
  }, [connected]);

  useEffect(() => {
    if (projectId === null) return;
    let live = true;
    reposFor(projectId).then(
      (links) => live && setRepo(primaryRepo(links)),
      () => live && setRepo(null),
    );
    return () => {
      live = false;
    };
  }, [projectId, reposFor]);

  useEffect(() => {
    if (!repo) return;
    const candidates = [...(tkhProjects ?? []).map((p) => p.path), ...work.foldersFor(t), folder].filter(Boolean);
    for (const path of [...new Set(candidates)].slice(0, maxCheckedFolders)) {
      const key = pathKey(path);
      if (asked.current.has(key)) continue;
      asked.current.add(key);
      setChecks((known) => new Map(known).set(key, { is_git: false, normalized: null, pending: true }));
      const settle = (is_git: boolean, normalized: string | null) =>
        setChecks((known) => new Map(known).set(key, { is_git, normalized, pending: false }));
      api.folderRemote(path).then(
        (remote) => settle(remote.is_git, remote.normalized),
        () => settle(false, null),
      );
    }
  }, [repo, tkhProjects, folder]);

  useEffect(() => {
    if (picked.current || folder !== '' || !repo) return;
    const clone = (tkhProjects ?? []).find((p) => isClone(p.path));
    if (!clone) return;
    picked.current = true;
    setFolder(clone.path);
  }, [checks, tkhProjects, repo, folder]);

  const run = async (action: Action, body: () => Promise<unknown>) => {
    setBusy(action);
    setError('');
    try {
      await body();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy('');
    }
  };

  const close = () => work.openSetup(null);
  const start = () =>
    run('start', async () => {
      if (!ready || projectId === null) return;
      await work.chooseFolder(projectId, folder);
      await work.startWork(t, { folder });
    });
  const browse = () =>
    run('browse', async () => {
      const chosen = await openDialog({
        title: `The folder ${projectName} is worked in`,
        directory: true,
        multiple: false,
        ...(folder ? { defaultPath: folder } : {}),
      });
      if (chosen) setFolder(chosen);
    });

  const latestStart = useRef({ ready, start });
  latestStart.current = { ready, start };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || !latestStart.current.ready) return;
      const target = event.target as Element | null;
      if (isTypingTarget(target) || target?.closest?.('button')) return;
      event.preventDefault();
      void latestStart.current.start();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const allow = allowLine(status, connected, waiting, consentLate, found);
  const check = folder ? checks.get(pathKey(folder)) : undefined;
  const running = busy !== '';
  const canStart = ready && !running;

  // The focus goes to what the person came for: Start working whenever it can start, unless they
  // are in a field; before that the dialog itself, never its close button, which Enter would press.
  const startButton = useRef<HTMLButtonElement>(null);
  const opened = useRef(false);
  useEffect(() => {
    const button = startButton.current;
    const dialog = button?.closest<HTMLElement>('[aria-modal="true"]');
    if (!button || !dialog) return;
    const opening = !opened.current;
    opened.current = true;
    const inField = isTypingTarget(document.activeElement);
    if (canStart && (opening || !inField)) button.focus();
    else if (opening && !inField) dialog.focus();
  }, [canStart]);
  return (
    <Modal title="Work tickets in TKH on this computer" wide onClose={close}>
      <>
        <div class="setup-head">
          <div class="modal-title">Work tickets in TKH on this computer</div>
          <button type="button" class="icon-btn" title="Close (Esc)" onClick={close}>
            <Icon name="x" size={14} />
          </button>
        </div>
        <ol class="setup-steps">
          <Step mark={found ? 'done' : 'todo'} heading={found ? 'TKH found' : 'TKH not found'}>
            <div class="setup-path faint small">
              {work.tkh?.tkh_path || (found ? 'running' : 'Not in its usual place on this computer.')}
            </div>
            <button type="button" class="btn small" disabled={running} onClick={() => run('tkh', work.chooseTkh)}>
              {found ? 'Choose another…' : 'Choose TKH…'}
            </button>
          </Step>
          <Step mark={connected ? 'done' : waiting && !consentLate ? 'now' : 'todo'} heading="Allow Brindlewick in TKH">
            <div class={allow.failed ? 'bad small' : 'faint small'}>{allow.text}</div>
            {!connected && found && (
              <div class="setup-actions">
                {(status === 'not-found' || status === 'disconnected') && (
                  <button
                    type="button"
                    class="btn small"
                    disabled={running || folder === ''}
                    title={folder ? `Start TKH on ${folder}` : 'Choose the folder below first'}
                    onClick={() => run('launch', () => work.launchTkh(folder))}
                  >
                    {busy === 'launch' ? 'Starting TKH…' : 'Start TKH'}
                  </button>
                )}
                {!waiting && (
                  <button type="button" class="btn small" disabled={running} onClick={() => run('connect', work.connectTkh)}>
                    {busy === 'connect' ? 'Connecting…' : 'Try again'}
                  </button>
                )}
              </div>
            )}
          </Step>
          <Step mark={folder ? 'done' : 'todo'} heading={`Folder for ${projectName}`}>
            <div class="setup-actions">
              <select
                aria-label="Pick from TKH's recent projects"
                disabled={!tkhProjects || tkhProjects.length === 0}
                value={tkhProjects?.find((p) => pathKey(p.path) === pathKey(folder))?.path ?? ''}
                onChange={(event) => event.currentTarget.value && setFolder(event.currentTarget.value)}
              >
                <option value="">{recentPlaceholder(tkhProjects, connected)}</option>
                {(tkhProjects ?? []).map((p) => (
                  <option key={p.path} value={p.path}>
                    {isClone(p.path) ? '✓ ' : ''}
                    {p.name} · {shortPath(p.path)}
                    {p.window ? ' (open)' : ''}
                    {isClone(p.path) && repo ? ` · ${repo.repo}` : ''}
                  </option>
                ))}
              </select>
              <button type="button" class="btn small" disabled={running} onClick={browse}>
                <Icon name="folder" size={13} /> Browse…
              </button>
            </div>
            {folder && <div class="setup-path small">{folder}</div>}
            {folder && repo && check && !check.pending && (
              <div class="faint small">{checkText(check, isClone(folder), repo.repo)}</div>
            )}
          </Step>
        </ol>
        <ErrorNote text={error} />
        <div class="modal-actions">
          <button type="button" class="btn" onClick={close}>
            Cancel
          </button>
          <button type="button" class="btn primary" ref={startButton} disabled={!canStart} onClick={start}>
            {busy === 'start' ? 'Starting…' : 'Start working'} <Kbd>Enter</Kbd>
          </button>
        </div>
      </>
    </Modal>
  );
}

/** The setup dialog of the ticket the work provider asks for; a fresh one for each ticket. */
export function WorkSetupHost() {
  const { setup } = useWork();
  return setup ? <WorkSetupDialog key={setup.id} t={setup} /> : null;
}
