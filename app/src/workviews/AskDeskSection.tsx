// On a phone, the open ticket's Work: ask a desk to work it, follow the request until a run
// starts, then show that run. Nothing runs on the phone; it only talks to the service.
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote, Icon, SpinnerRow } from '../components';
import { errorStatus, errorText } from '../errors';
import { timeAgo } from '../format';
import { primaryRepo } from '../git';
import { useNow } from '../lib';
import { useStore } from '../store';
import { canManage, type Ticket } from '../tickets';
import { folderForProject, readDeskFolders } from '../tkh';
import {
  addAsked,
  askedKey,
  askErrorText,
  defaultDesk,
  deskChoices,
  deskHint,
  isFinalProgress,
  isPendingProgress,
  lastDeskKey,
  phoneRequestKey,
  readAskedList,
  readRunRecords,
  requestMaxAgeMs,
  requestProgress,
  runForRequest,
  shareHintText,
  storedText,
  storeList,
  storeText,
  ticketProject,
  useWork,
  WorkMark,
  type AskedEntry,
  type DeskChoice,
  type RequestProgress,
  type RequestState,
  type RunChoice,
  type ServerRunRecord,
} from '../work';
import { DeskChoiceOptions, FolderOptions } from './DeskOptions';
import { RunActions, useMeId } from './RunActions';
import { RunMessages } from './RunMessages';
import { askOptions } from './runRecord';
import { RunSettingsPicker } from './RunSettingsPicker';
import { StaleMark, WorkOnRecord } from './WorkOnRecord';

const pendingEveryMs = 3_000;
const settledEveryMs = 15_000;

function askedFor(taskId: number): AskedEntry | null {
  return readAskedList(storedText(askedKey)).find((e) => e.task === taskId) ?? null;
}

function forget(taskId: number) {
  storeList(askedKey, readAskedList(storedText(askedKey)).filter((e) => e.task !== taskId));
}

function Progress({ p, asked, now }: { p: RequestProgress; asked: AskedEntry; now: number }) {
  const ago = timeAgo(asked.at);
  const askedMs = now - Date.parse(asked.at);
  const expired = (p.kind === 'asked' || p.kind === 'not-picked-up') && askedMs > requestMaxAgeMs;
  const failedRow = (title: string, rest: ComponentChildren, text: string) => (
    <div class="ask-progress">
      <span class="wmark w-failed">
        <Icon name="clock" size={13} />
        <b>{title}</b>
      </span>{' '}
      {rest}
      <p class="small faint">{text}</p>
    </div>
  );
  if (expired) {
    return failedRow(
      `${p.desk} didn't start it.`,
      null,
      `A desk starts a request only in the 10 minutes after it was asked (${ago}). Check that Brindlewick Desktop is running there, and ask again.`,
    );
  }
  switch (p.kind) {
    case 'asked':
      return <SpinnerRow label={`Asked ${p.desk} · waiting for it to pick this up · ${ago}`} />;
    case 'not-picked-up': {
      const minutes = Math.max(1, Math.round((requestMaxAgeMs - askedMs) / 60_000));
      return failedRow(
        `${p.desk} hasn't picked this up`,
        `· asked ${ago}`,
        `A running desk answers within seconds. On ${p.desk}: check that Brindlewick Desktop is open, signed in to this organization, and that “Accept work requests from my phone” is on. It still starts if it picks this up in the next ${minutes} min; or cancel and ask another desk.`,
      );
    }
    case 'starting':
      return (
        <div class="ask-progress">
          <SpinnerRow label={`${p.desk} is starting it · TKH, the folder, the conversation`} />
          <p class="small faint">If TKH on {p.desk} asks whether to allow Brindlewick Desktop, the start waits for that answer there.</p>
        </div>
      );
    case 'not-started':
      return (
        <div class="ask-progress">
          <WorkMark status="failed" label={`${p.desk} couldn't start it`} /> <span class="w-failed">{p.why}</span>
        </div>
      );
    case 'withdrawn':
      return <WorkMark status="cancelled" label="You withdrew the request" />;
    case 'running':
      return (
        <div class="ask-progress">
          <WorkMark status="running" label={`Running on ${p.desk}`} /> · {p.agent}
        </div>
      );
    case 'waiting':
      return (
        <div class="ask-progress">
          <WorkMark status="waiting" label={`Needs you on ${p.desk}`} /> · {p.agent}
          <p class="small faint">The agent is asking for something. Answer it in TKH on {p.desk}, or in TKH's phone companion.</p>
        </div>
      );
    case 'done':
      return (
        <div class="ask-progress">
          <WorkMark status="done" label={`Done on ${p.desk}`} /> {p.summary}
        </div>
      );
    case 'failed':
      return (
        <div class="ask-progress">
          <WorkMark status="failed" label={`Failed on ${p.desk}`} /> {p.why}
        </div>
      );
    case 'cancelled':
      return <WorkMark status="cancelled" label={`Cancelled on ${p.desk}`} />;
  }
}

export function AskDeskSection({ t, aside }: { t: Ticket; aside?: ComponentChildren }) {
  const work = useWork();
  const { me, projectById, changed } = useStore();
  const meId = useMeId();
  const now = useNow(5000);
  const { id: projectId, name: projectName } = ticketProject(t);
  const project = projectId === null ? undefined : projectById.get(projectId)?.project;
  const [choices, setChoices] = useState<DeskChoice[] | null>(null);
  const [raw, setRaw] = useState<{ id?: unknown; folders?: unknown }[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [folder, setFolder] = useState('');
  const [repo, setRepo] = useState<string | null>(null);
  const [busy, setBusy] = useState<'ask' | 'cancel' | 'on' | null>(null);
  const [error, setError] = useState('');
  const [desksError, setDesksError] = useState('');
  const [asked, setAsked] = useState<AskedEntry | null>(() => askedFor(t.id));
  const [runs, setRuns] = useState<ServerRunRecord[]>([]);
  const [state, setState] = useState<RequestState | null>(null);
  const [choice, setChoice] = useState<RunChoice>({});
  const [key, setKey] = useState<string | null>(null);

  const readDesks = () => {
    setChoices(null);
    api.desks.list().then(
      (list) => {
        const made = deskChoices(list);
        setRaw(list as { id?: unknown; folders?: unknown }[]);
        setChoices(made);
        setSelected((current) => (made.some((c) => c.key === current && c.usable) ? current : defaultDesk(made, storedText(lastDeskKey))));
        setDesksError('');
      },
      (failure) => {
        setChoices([]);
        setDesksError(askErrorText(failure));
      },
    );
  };
  useEffect(readDesks, []);
  useEffect(() => {
    if (projectId === null) return;
    api.code.projectRepos(projectId).then((links) => setRepo(primaryRepo(links as { repo: string; is_primary?: boolean }[])?.repo ?? null), () => {});
  }, [projectId]);

  const desk = choices?.find((c) => c.key === selected) ?? null;
  const folders = readDeskFolders(raw.find((d) => d?.id === desk?.id)?.folders);
  const guess = desk && projectId !== null ? folderForProject({ id: projectId, name: projectName ?? '' }, folders, repo) : null;
  const remembered = guess?.how === 'remembered' ? guess.folder : null;
  useEffect(() => setFolder(guess && !remembered ? guess.folder.path : ''), [selected, guess?.folder.path]);
  const folderNeeded = folders.length > 0 && !remembered && folder === '';

  const progress = asked ? requestProgress(asked.desk, asked.at, runs, state, now) : null;
  const final = progress ? isFinalProgress(progress.kind) : false;
  const pending = progress ? isPendingProgress(progress.kind) : false;
  const expired = !!progress && (progress.kind === 'asked' || progress.kind === 'not-picked-up') && now - Date.parse(asked!.at) > requestMaxAgeMs;

  useEffect(() => {
    if (!asked) return;
    let live = true;
    const read = () => {
      api.work.forTicket(t.id).then((list) => live && setRuns(readRunRecords(list)), () => {});
      if (asked.id !== undefined) api.work.requestState(t.id, asked.id).then((s) => live && setState(s as RequestState), () => {});
    };
    read();
    const timer = final || expired ? undefined : setInterval(read, pending ? pendingEveryMs : settledEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [asked, final, pending, expired, changed.ids.includes(t.id) ? changed.n : 0]);

  const ask = async () => {
    if (!desk || folderNeeded) return;
    setBusy('ask');
    setError('');
    const idem = key ?? phoneRequestKey(t.id, Date.now(), Math.random());
    setKey(idem);
    try {
      const options = askOptions({ desk, folder, choice, key: idem });
      const reply = (await api.work.request(t.id, desk.name, options)) as { id?: number; desk?: string; requested_at?: string };
      setKey(null);
      const entry = { task: t.id, desk: reply?.desk || desk.name, at: reply?.requested_at || new Date().toISOString(), id: reply?.id };
      storeList(askedKey, addAsked(readAskedList(storedText(askedKey)), entry));
      storeText(lastDeskKey, desk.key);
      setState(null);
      setRuns([]);
      setAsked(entry);
    } catch (failure) {
      const status = errorStatus(failure);
      if (status >= 400 && status < 500) setKey(null);
      setError(askErrorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const cancel = async () => {
    if (!asked) return;
    setBusy('cancel');
    setError('');
    try {
      if (asked.id === undefined) {
        forget(t.id);
        setAsked(null);
        setState(null);
      } else {
        setState((await api.work.sayRequest(t.id, asked.id, 'cancelled')) as RequestState);
      }
    } catch (failure) {
      if (errorStatus(failure) === 409) api.work.requestState(t.id, asked.id!).then((s) => setState(s as RequestState), () => {});
      else setError(askErrorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const turnOn = () => {
    if (projectId === null) return;
    setBusy('on');
    work
      .turnOn(projectId)
      .catch((failure) => setError(errorText(failure)))
      .finally(() => setBusy(null));
  };

  const started = asked ? runForRequest(asked.desk, asked.at, runs) : undefined;
  const own = readRunRecords(t.work_sessions).filter(
    (r) => (r.status === 'running' || r.status === 'waiting') && (r.started_by === meId || r.requested_by?.id === meId),
  );
  const shown = started ?? own.sort((a, b) => ((a.started_at ?? '') < (b.started_at ?? '') ? 1 : -1))[0];
  // The freshest reading of the run shown: the one followed for the request, else the ticket's own.
  const record = shown ? (runs.find((r) => r.id === shown.id) ?? shown) : undefined;
  const showForm = !asked || final || expired || progress?.kind === 'not-picked-up';
  const hint = choices ? deskHint(choices) : null;

  return (
    <section class="tpanel-section ask-desk" aria-label="Work">
      <div class="section-head">
        <h3>Work</h3>
        {aside}
      </div>
      {progress && asked && <Progress p={progress} asked={asked} now={now} />}
      {progress && pending && !expired && (
        <button type="button" class="btn ghost small" disabled={busy !== null} onClick={() => void cancel()}>
          <Icon name="x" size={13} /> {busy === 'cancel' ? 'Cancelling…' : 'Cancel request'}
        </button>
      )}
      {shown && <RunMessages run={shown} taskId={t.id} />}
      {record && (
        <>
          <StaleMark run={record} now={now} />
          <RunActions run={record} />
        </>
      )}
      {showForm &&
        (project?.agent_workable === true ? (
          <div class="work-start">
            {choices === null ? (
              <SpinnerRow label="Reading your desks…" />
            ) : choices.length === 0 ? (
              <p class="small">
                None of your computers has announced itself as a desk. Open Brindlewick Desktop on one, signed in as you, and turn on “Accept
                work requests from my phone” in its Settings. {shareHintText}{' '}
                <button type="button" class="link small" onClick={readDesks}>
                  Look again
                </button>
              </p>
            ) : (
              <>
                <label class="work-pick">
                  Work on
                  <select value={selected ?? ''} onChange={(e) => setSelected(e.currentTarget.value || null)}>
                    {!choices.some((c) => c.usable) && <option value="">No desk can be asked now</option>}
                    <DeskChoiceOptions choices={choices} />
                  </select>
                </label>
                {desk && folders.length > 0 && (
                  <label class="work-pick">
                    In
                    <select aria-label={`The folder on ${desk.name} to work in`} value={folder} onChange={(e) => setFolder(e.currentTarget.value)}>
                      {remembered ? (
                        <option value="">
                          {remembered.name} (where {desk.name} works this project)
                        </option>
                      ) : (
                        <option value="" disabled>
                          Choose a folder…
                        </option>
                      )}
                      <FolderOptions folders={folders.filter((f) => f !== remembered)} />
                    </select>
                  </label>
                )}
                {desk && folderNeeded && (
                  <p class="small">
                    Choose the folder on {desk.name} to work this project in. {desk.name} remembers it for next time.
                  </p>
                )}
                <div class="work-actions">
                  <button type="button" class="btn primary" disabled={!desk || folderNeeded || busy !== null} onClick={() => void ask()}>
                    <Icon name="play" size={13} /> {busy === 'ask' ? 'Asking…' : asked ? 'Ask again' : 'Ask a desk to work this'}
                  </button>
                  <button type="button" class="link small" onClick={readDesks}>
                    Refresh desks
                  </button>
                </div>
                <RunSettingsPicker value={choice} onChange={setChoice} setting={null} veldra={!choice.agent || choice.agent === 'veldra'} />
                {hint && <p class="small faint">{hint}</p>}
              </>
            )}
          </div>
        ) : (
          <div class="work-start">
            <div class="work-actions">
              <button type="button" class="btn primary" disabled>
                <Icon name="play" size={13} /> Ask a desk to work this
              </button>
              {canManage(me) && projectId !== null && (
                <button type="button" class="btn ghost small" disabled={busy !== null} onClick={turnOn}>
                  {busy === 'on' ? 'Turning it on…' : 'Turn it on'}
                </button>
              )}
            </div>
            <p class="small">This project isn't open to agent work.</p>
          </div>
        ))}
      <WorkOnRecord t={t} local={undefined} now={now} skip={shown?.id} />
      <ErrorNote text={error || desksError} />
    </section>
  );
}
