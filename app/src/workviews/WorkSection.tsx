// The ticket's work on this computer: the run in whichever state it is, the controls to start
// one, and the ticket's other runs on record.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ErrorNote, Icon, Kbd } from '../components';
import { errorText } from '../errors';
import { sameJson, useNow } from '../lib';
import { useStore } from '../store';
import { canManage, type Ticket } from '../tickets';
import { isHostedAgent, shortPath } from '../tkh';
import {
  finishedLine,
  gateText,
  hasChoice,
  hasRetries,
  isEnded,
  opensFolderInTkh,
  runLabel,
  runMarkLabel,
  startOrBanner,
  ticketProject,
  TkhStatusBadge,
  useSessionFor,
  useWork,
  workMarkOf,
  WorkMark,
  type RunChoice,
  type StartOptions,
  type WorkSession,
} from '../work';
import { FollowUpBox } from './FollowUpBox';
import { RunNote } from './RunNote';
import { RunSettingsPicker } from './RunSettingsPicker';
import { bringTkhForward } from './tkhButton';
import { RunningTime } from './RunningTime';
import { WorkOnRecord } from './WorkOnRecord';

const activeStatuses = ['starting', 'running', 'waiting', 'offline', 'paused'];
const chooseFolderValue = '__choose';

/** The three steps of a start, as the section lists them. */
const startSteps = ['Opening the folder in TKH', 'Starting the agent', 'Sending the brief'];

type Action = 'tkh' | 'cancel' | 'open' | 'again' | 'forget' | 'on' | 'agent' | 'folder';

interface SectionContext {
  t: Ticket;
  s: WorkSession;
  folderText: string;
  busy: Action | null;
  run: (name: Action, call: () => Promise<unknown>) => void;
}

/** Starts the ticket from a button; a start that throws says why in the banner, as one by key does. */
function useStartButton(): (t: Ticket, options?: StartOptions) => void {
  const { startWork } = useWork();
  const { setBanner } = useStore();
  return (t, options) => void startOrBanner(() => startWork(t, options), setBanner);
}

function StartSteps({ s, projectName }: { s: WorkSession; projectName: string | null }) {
  const { startStep } = useWork();
  const now = startStep[s.task_id] ?? 0;
  const labels = [
    projectName ? `Opening ${projectName} in TKH` : startSteps[0],
    s.agent_name ? `Starting ${s.agent_name}` : startSteps[1],
    startSteps[2],
  ];
  return (
    <ol class="work-steps" aria-label="Starting">
      {labels.map((label, n) => (
        <li key={n} class={n < now ? 'step-done' : n === now ? 'step-now' : undefined}>
          {n < now ? <Icon name="check" size={12} /> : n === now ? <span class="spinner" /> : <span class="step-dot" />}
          {label}
        </li>
      ))}
    </ol>
  );
}

function TranscriptButton({ t, toggles }: { t: Ticket; toggles: boolean }) {
  const { openTranscript, transcriptTask } = useWork();
  const close = toggles && transcriptTask === t.id;
  return (
    <button
      type="button"
      class="btn ghost"
      title={toggles ? 'Toggle the transcript (Ctrl+Shift+T)' : undefined}
      onClick={() => openTranscript(close ? null : t.id)}
    >
      Transcript {toggles && <Kbd>Ctrl+Shift+T</Kbd>}
    </button>
  );
}

function ChangeFolderButton({ s, busy, run }: Pick<SectionContext, 's' | 'busy' | 'run'>) {
  const { forget } = useWork();
  return (
    <button
      type="button"
      class="btn ghost"
      title="Choose another folder, agent or model, then start"
      disabled={busy !== null}
      onClick={() => run('forget', () => forget(s))}
    >
      {busy === 'forget' ? 'Opening…' : 'Change folder…'}
    </button>
  );
}

function LiveBlock({ t, s, busy, run }: SectionContext) {
  const { gates, focusTkh, cancelWork } = useWork();
  const waiting = s.status === 'waiting';
  const bringForward = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (waiting) bringForward.current?.focus();
  }, [waiting]);
  const label = waiting ? 'Needs you in TKH' : `Running on ${s.desk}`;
  const question = waiting ? (gateText(gates[s.conversation]) ?? s.preview) : null;
  // The primary action leads while the run needs the person; otherwise it follows the transcript.
  const bringButton = (
    <button
      ref={bringForward}
      type="button"
      class={waiting ? 'btn primary' : 'btn ghost'}
      title={bringTkhForward.title}
      onClick={() => void focusTkh(s).catch(() => {})}
    >
      {bringTkhForward.label} <Kbd>O</Kbd>
    </button>
  );
  return (
    <div class="work-start">
      <div class="work-row">
        <WorkMark status={s.status} label={label} />
        <span class="faint small">
          · {runLabel(s)} · <RunningTime from={s.started_at} unknown="just now" />
        </span>
      </div>
      <RunNote note={s.run_note} />
      {waiting && question && (
        <div class="work-gate">
          <Icon name="hand" size={14} />
          <span>{question}</span>
        </div>
      )}
      {!waiting && s.preview && <div class="work-preview">“{s.preview}”</div>}
      <div class="work-actions">
        {waiting && bringButton}
        <TranscriptButton t={t} toggles />
        {!waiting && bringButton}
        <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => run('cancel', () => cancelWork(s))}>
          {busy === 'cancel' ? 'Cancelling…' : 'Cancel'}
        </button>
      </div>
      <FollowUpBox s={s} />
    </div>
  );
}

/** The run's state in words, as its mark says it. */
function statusLabel(s: WorkSession): string {
  return runMarkLabel(s) ?? workMarkOf(s.status)?.label ?? s.status;
}

function PausedBlock({ t, s, folderText, busy, run }: SectionContext) {
  const { openInTkh, cancelWork, startWork } = useWork();
  const closed = !opensFolderInTkh(s);
  return (
    <div class="work-start">
      <div class="work-row">
        <WorkMark status="paused" label={runMarkLabel(s)} />
        <span class="faint small">
          · {s.desk} · {runLabel(s)}
        </span>
      </div>
      <p class="faint small">{closed ? 'Its conversation was closed in TKH.' : "The conversation is kept in TKH; its folder isn't open there now."}</p>
      <div class="work-actions">
        {!closed && (
          <button
            type="button"
            class="btn primary"
            title="Open in TKH (O)"
            disabled={busy !== null}
            onClick={() => run('open', () => openInTkh(s))}
          >
            {busy === 'open' ? 'Opening…' : 'Open in TKH'} <Kbd>O</Kbd>
          </button>
        )}
        <TranscriptButton t={t} toggles={false} />
        <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => run('cancel', () => cancelWork(s))}>
          {busy === 'cancel' ? 'Cancelling…' : 'Cancel'}
        </button>
        <button
          type="button"
          class="btn ghost"
          title={`Cancel this run and start the ticket fresh in ${folderText}`}
          disabled={busy !== null}
          onClick={() => run('again', () => cancelWork(s).then(() => startWork(t)))}
        >
          {busy === 'again' ? 'Starting…' : 'Cancel and work again'}
        </button>
      </div>
    </div>
  );
}

function DoneBlock(context: SectionContext) {
  const { t, s, folderText } = context;
  const start = useStartButton();
  const [summaryOpen, setSummaryOpen] = useState(false);
  return (
    <div class="work-start">
      <div class="work-row">
        <WorkMark status="done" />
        <span class="small">{finishedLine(s)}</span>
        <span class="faint small">· {runLabel(s)}</span>
      </div>
      <RunNote note={s.run_note} />
      <div class="work-actions">
        {s.summary && (
          <button type="button" class="btn ghost" onClick={() => setSummaryOpen(!summaryOpen)}>
            {summaryOpen ? 'Hide summary' : 'Open summary'}
          </button>
        )}
        {s.conversation && <TranscriptButton t={t} toggles={false} />}
        <button
          type="button"
          class="btn ghost"
          title={`Work this ticket again in ${folderText} (Ctrl+Shift+W)`}
          onClick={() => start(t)}
        >
          Work again
        </button>
        <ChangeFolderButton {...context} />
      </div>
      {summaryOpen && s.summary && <div class="work-summary">{s.summary}</div>}
      {s.conversation && <FollowUpBox s={s} />}
    </div>
  );
}

function EndedBlock(context: SectionContext) {
  const { t, s, folderText } = context;
  const start = useStartButton();
  return (
    <div class="work-start">
      <div class="work-row">
        <WorkMark status={s.status} />
        <span class="faint small">
          · {s.desk} · {runLabel(s)}
        </span>
      </div>
      {s.error && <div class="work-reason small">{s.error}</div>}
      <RunNote note={s.run_note} />
      <div class="work-actions">
        <button
          type="button"
          class="btn primary"
          title={`Try again in ${folderText} (Ctrl+Shift+W)`}
          onClick={() => start(t)}
        >
          Try again
        </button>
        <ChangeFolderButton {...context} />
        {s.conversation && <TranscriptButton t={t} toggles={false} />}
      </div>
    </div>
  );
}

function LaunchFailed({ t, error, run }: { t: Ticket; error: string } & Pick<SectionContext, 'run'>) {
  const { chooseTkh, clearLaunchError } = useWork();
  const start = useStartButton();
  return (
    <div class="work-start w-failed">
      <div class="work-row">
        <Icon name="alert" size={14} />
        <b>TKH didn't start.</b>
      </div>
      <div class="small">{error} Open TKH yourself and try again, or choose where it is.</div>
      <div class="work-actions">
        <button type="button" class="btn primary" onClick={() => start(t)}>
          Try again
        </button>
        <button type="button" class="btn ghost" onClick={() => run('tkh', chooseTkh)}>
          Choose TKH…
        </button>
        <button type="button" class="btn ghost" onClick={() => clearLaunchError(t.id)}>
          Dismiss
        </button>
      </div>
    </div>
  );
}

function AgentSelect({ projectId, agent, run }: { projectId: number | null; agent: string } & Pick<SectionContext, 'run'>) {
  const { catalog, chooseAgent } = useWork();
  const agents = (catalog?.agents ?? []).filter((a) => a.available !== false);
  const fallback = catalog?.defaultAgent;
  const defaultName = fallback ? (agents.find((a) => a.id === fallback)?.name ?? fallback) : null;
  return (
    <label class="work-pick">
      Agent
      <select
        value={agent}
        onChange={(event) => {
          const picked = event.currentTarget.value;
          if (projectId !== null) run('agent', () => chooseAgent(projectId, picked));
        }}
      >
        <option value="">{defaultName ? `${defaultName} · TKH's default` : 'TKH’s default'}</option>
        {agents.map((a) => (
          <option key={a.id} value={a.id}>
            {a.name ?? a.id}
            {isHostedAgent(a.id) ? ' (hosted)' : ''}
          </option>
        ))}
        {agent !== '' && !agents.some((a) => a.id === agent) && <option value={agent}>{agent}</option>}
      </select>
    </label>
  );
}

function FolderSelect({ t, projectId, folders, run }: { t: Ticket; projectId: number | null; folders: string[] } & Pick<SectionContext, 'run'>) {
  const { chooseFolder, openSetup } = useWork();
  return (
    <label class="work-pick">
      Folder
      <select
        value={folders[0]}
        title={folders[0]}
        onChange={(event) => {
          const picked = event.currentTarget.value;
          if (picked === chooseFolderValue) {
            event.currentTarget.value = folders[0];
            openSetup(t);
          } else if (projectId !== null) {
            run('folder', () => chooseFolder(projectId, picked));
          }
        }}
      >
        {folders.map((folder) => (
          <option key={folder} value={folder}>
            {shortPath(folder)}
          </option>
        ))}
        <option value={chooseFolderValue}>Choose another folder…</option>
      </select>
    </label>
  );
}

interface StartProps {
  t: Ticket;
  projectId: number | null;
  workable: boolean;
  folders: string[];
  agent: string;
  controls: boolean;
  busy: Action | null;
  run: SectionContext['run'];
}

function StartBlock({ t, projectId, workable, folders, agent, controls, busy, run }: StartProps) {
  const { me } = useStore();
  const { turnOn, openSetup, ticketWork } = useWork();
  const start = useStartButton();
  const [choice, setChoice] = useState<RunChoice>({});
  if (!workable) {
    return (
      <div class="work-start">
        <div class="work-row">
          <button type="button" class="btn primary" disabled>
            <Icon name="play" size={13} /> Work this ticket
          </button>
          {canManage(me) && projectId !== null && (
            <button type="button" class="btn ghost" disabled={busy !== null} onClick={() => run('on', () => turnOn(projectId))}>
              {busy === 'on' ? 'Turning it on…' : 'Turn it on'}
            </button>
          )}
        </div>
        <p class="faint small">This project isn't open to agent work.</p>
      </div>
    );
  }
  if (folders.length === 0) {
    return (
      <div class="work-row">
        <button type="button" class="btn primary" onClick={() => openSetup(t)}>
          <Icon name="folder" size={13} /> Choose a folder to work in…
        </button>
      </div>
    );
  }
  if (!controls) return null;
  return (
    <div class="work-start">
      <div class="work-row">
        <button
          type="button"
          class="btn primary"
          title="Work this ticket (Ctrl+Shift+W)"
          onClick={() => start(t, { choice: hasChoice(choice) ? choice : undefined })}
        >
          <Icon name="play" size={13} /> Work this ticket <Kbd>Ctrl+Shift+W</Kbd>
        </button>
      </div>
      <RunSettingsPicker value={choice} onChange={setChoice} setting={ticketWork} veldra={agent === '' || agent === 'veldra'} />
      <div class="work-row">
        <AgentSelect projectId={projectId} agent={agent} run={run} />
        <FolderSelect t={t} projectId={projectId} folders={folders} run={run} />
      </div>
    </div>
  );
}

/** The status block of the ticket's run here, or null when none applies. */
function statusBlock(context: SectionContext | null, t: Ticket, projectName: string | null, extra: { launching: boolean; launchError?: string; run: SectionContext['run'] }): ComponentChildren | null {
  const s = context?.s;
  if (extra.launching) {
    return (
      <div class="work-row">
        <span class="spinner" /> Starting TKH…
      </div>
    );
  }
  if (extra.launchError && !(s && activeStatuses.includes(s.status))) {
    return <LaunchFailed t={t} error={extra.launchError} run={extra.run} />;
  }
  if (!context || !s) return null;
  switch (s.status) {
    case 'starting':
      return <StartSteps s={s} projectName={projectName} />;
    case 'running':
    case 'offline':
    case 'waiting':
      return <LiveBlock {...context} />;
    case 'paused':
      return <PausedBlock {...context} />;
    case 'done':
      return <DoneBlock {...context} />;
    case 'failed':
    case 'cancelled':
      return <EndedBlock {...context} />;
    default:
      return null;
  }
}

/** The section shows no time of a run's latest event: a save of only that draws nothing here. */
function sameButLastEvent(a?: WorkSession, b?: WorkSession): boolean {
  return a === b || (!!a && !!b && sameJson({ ...a, last_event_at: '' }, { ...b, last_event_at: '' }));
}

export function WorkSection({ t, aside }: { t: Ticket; aside?: ComponentChildren }) {
  const work = useWork();
  const { projectById } = useStore();
  const now = useNow(60000);
  const [busy, setBusy] = useState<Action | null>(null);
  const [error, setError] = useState('');

  const { id: projectId, name: ticketProjectName } = ticketProject(t);
  const project = projectId === null ? undefined : projectById.get(projectId)?.project;
  const projectName = project?.name ?? ticketProjectName;
  const s = useSessionFor(t.id, sameButLastEvent);
  const folders = work.foldersFor(t);
  const folderText = folders[0] ? shortPath(folders[0]) : 'the remembered folder';
  const agent = projectId === null ? '' : work.agentFor(projectId);

  const run = (name: Action, call: () => Promise<unknown>) => {
    setBusy(name);
    setError('');
    void call()
      .catch((failure) => setError(errorText(failure)))
      .finally(() => setBusy(null));
  };

  const context = s ? { t, s, folderText, busy, run } : null;
  const block = statusBlock(context, t, projectName, {
    launching: !!work.launching[t.id],
    launchError: work.launchError[t.id],
    run,
  });
  const ended = !!s && isEnded(s);
  const showStart = block === null || ended;

  return (
    <section class="tpanel-section" aria-label="Work">
      <div class="section-head">
        <h3>Work</h3>
        {aside}
        <span class="spacer" />
        <TkhStatusBadge />
      </div>
      {block}
      {showStart && (
        <StartBlock
          t={t}
          projectId={projectId}
          workable={project?.agent_workable === true}
          folders={folders}
          agent={agent}
          controls={block === null}
          busy={busy}
          run={run}
        />
      )}
      <WorkOnRecord t={t} local={s} now={now} />
      {s && hasRetries(s) && (
        <div class="work-offline">
          <Icon name="clock" size={12} /> Can't reach Brindlewick. Will write back when it's back.
        </div>
      )}
      {s?.status === 'done' && s.error && <ErrorNote text={s.error} />}
      {s?.record_error && (
        <div class="small w-failed">
          <Icon name="alert" size={12} /> Other desks may not see this run: {s.record_error}
        </div>
      )}
      <ErrorNote text={error} />
      <div class="sr-only" aria-live="polite">
        {s ? `${s.key}: ${statusLabel(s)}` : ''}
      </div>
    </section>
  );
}
