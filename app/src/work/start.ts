// Starting work: the one way a run begins. It checks the ticket may be worked here, finds the
// folder, makes sure TKH runs, records the session, opens the folder's window, resolves the
// agent, sends the brief to a new conversation and moves the ticket into progress. Also the
// TKH window and conversation look-ups that the start and the message flows share.
import { api, type WriteRequest } from '../api';
import { errorText } from '../errors';
import { branchForKey, branchName, primaryRepo, type RepoLink } from '../git';
import { priorityLabels, ticketKey, type Ticket } from '../tickets';
import {
  folderForProject,
  isTkhError,
  listProjects,
  pathKey,
  tkhStatusText,
  waitForConversation,
  waitUntilLoaded,
  type HookStatus,
} from '../tkh';
import { inFlightWhy } from './autopilotLoop';
import { composeBrief } from './brief';
import type { StartOptions, StartResult } from './context';
import { agentWorks } from './decide';
import type { FoundConversation } from './deskInbox';
import type { FollowUpChange } from './followUpOwed';
import type { WorkEngine } from './engine';
import { isEndedConversation } from './messages';
import { isEnded, isLive, stageOf, type Stage } from './runs';
import { agentNewParams, applyChoice, normalizeTicketWork, resolveRun, withClaudePrefix, type Approver } from './runSettings';
import { failSession, finishedTurn, isCancelledStart, isoAt, newSession, replacedRun, resumesRun, type ConversationRow, type Turn, type WorkSession } from './sessions';
import { placeTurn } from './turns';
import { ticketProject } from './ticketProject';
import { failureComment, runComment, stageWrite } from './writes';

/** What the Work section says while a start is at each step. */
export const startStepLabels = ['Opening the folder in TKH', 'Starting the agent', 'Sending the brief'] as const;

/** A start's own failure, whose message is the why as it stands; `unheld` names the conversation
 * TKH started that the store refused to take as the run. */
class StartFailure extends Error {
  constructor(
    why: string,
    readonly unheld?: string,
  ) {
    super(why);
  }
}

/** TKH declined to start the agent: none of the brief reached it. */
class StartDeclined extends StartFailure {}

/** The person cancelled the start under way: it goes no further. */
class StartCancelled extends Error {}

/** TKH answered neither ask for the start's agent: it may have begun it all the same. */
class StartUnanswered extends Error {}

/** Why a start the person cancelled did not start. */
const cancelledWhy = 'it was cancelled.';

const launchable = ['not-found', 'disconnected', 'starting'];
const lookupFallbackKinds = ['unknown', 'not-allowed', 'failed'];

interface FolderEntry {
  handle?: string;
  path?: string;
  window?: string | null;
}

async function lookUpFolder(engine: WorkEngine, path: string): Promise<FolderEntry | null> {
  try {
    const found = await engine.tkhClient.request<FolderEntry | null>('projects.lookup', { path });
    return found && (found.handle || found.window) ? found : null;
  } catch (error) {
    if (!isTkhError(error) || !lookupFallbackKinds.includes(error.kind)) throw error;
    return (await listProjects(engine.tkhClient)).find((p) => pathKey(p.path) === pathKey(path)) ?? null;
  }
}

/** The id of TKH's window for the folder, starting TKH on it or opening a window when needed. */
export async function openFolderWindow(engine: WorkEngine, path: string): Promise<string> {
  let entry = await lookUpFolder(engine, path);
  if (!entry) {
    await engine.tkhClient.launch(path, true);
    const deadline = engine.now() + 25_000;
    while (!entry && engine.now() < deadline) {
      await engine.sleep(500);
      entry = await lookUpFolder(engine, path);
    }
    if (!entry) throw new StartFailure(`TKH did not open ${path}.`);
  }
  if (entry.window) return entry.window;
  const opened = await engine.tkhClient.request<{ window?: string } | null>(
    'projects.open',
    { project: entry.handle, where: 'new' },
    65_000,
  );
  if (!opened?.window) throw new StartFailure('TKH opened no window for the folder.');
  return opened.window;
}

/** The window's conversations once TKH has read them. */
export function listConversations(engine: WorkEngine, w: string): Promise<{ conversations?: ConversationRow[] } | null> {
  return waitUntilLoaded(() => engine.tkhClient.request<{ conversations?: ConversationRow[] } | null>('agent.conversations', { w }), {
    forMs: 30_000,
    everyMs: 250,
    sleep: engine.sleep,
    now: engine.now,
  });
}

/** The conversation's row as TKH lists it in window `w` now; null when it cannot be had. */
export async function rowIn(engine: WorkEngine, w: string, conversation: string): Promise<ConversationRow | null> {
  try {
    const before = engine.heard.rows();
    const rows = (await listConversations(engine, w))?.conversations ?? [];
    const row = rows.find((r) => r.id === conversation);
    return row ? engine.heard.keepListed([row], before)[0] : null;
  } catch {
    return null;
  }
}

/** The window and row of a run's conversation, reopening it when TKH closed it. */
export async function findConversation(engine: WorkEngine, session: WorkSession): Promise<FoundConversation> {
  const searched = session.window && session.status !== 'paused' ? session.window : '';
  let row = searched ? await rowIn(engine, searched, session.conversation) : null;
  let w = searched;
  if (!row) {
    w = await openFolderWindow(engine, session.window_path);
    if (w !== searched) row = await rowIn(engine, w, session.conversation);
  }
  if (!session.conversation || (row && !isEndedConversation(row.status))) return { w, row, reopened: false };
  try {
    if (!row) {
      const closed = await engine.tkhClient.request<{ conversations?: { id?: string }[] } | null>('agent.closedList', { w });
      if (!(closed?.conversations ?? []).some((c) => c.id === session.conversation)) return { w, row: null, reopened: false };
    }
    await engine.tkhClient.request('agent.reopen', { w, conversation: session.conversation });
    const reopened = await rowIn(engine, w, session.conversation);
    if (reopened && !isEndedConversation(reopened.status)) return { w, row: reopened, reopened: true };
  } catch {
    // Not reopened: the caller starts afresh.
  }
  return { w, row: null, reopened: false };
}

function failureText(error: unknown): string {
  if (error instanceof StartFailure || isTkhError(error)) return error.message;
  return errorText(error);
}

interface TicketCodeReply {
  repos?: { repo: string; refs?: { kind?: string; ref?: string; state?: string | null }[] }[];
}

async function existingBranch(t: Ticket, key: string, repo: RepoLink | null, code: TicketCodeReply | null): Promise<string | null> {
  if (!repo) return null;
  const refs = code?.repos?.find((r) => r.repo === repo.repo)?.refs ?? [];
  const linked = refs.filter((r) => r.kind === 'branch' && r.state !== 'deleted' && r.ref).map((r) => r.ref as string);
  const fromCode = branchForKey(key, linked);
  if (fromCode) return fromCode;
  const branches: unknown[] = await api.git.branches(repo.repo).catch(() => []);
  return branchForKey(key, branches.filter((b): b is string => typeof b === 'string'));
}

function priorityText(priority: unknown): string {
  if (typeof priority !== 'number') return 'None';
  return priorityLabels[priority] ?? `P${priority}`;
}

function contextName(t: Ticket, member: 'project' | 'program' | 'stage'): string | null {
  const context = t.context as Record<string, { name?: unknown } | null | undefined> | undefined;
  const name = context?.[member]?.name;
  return typeof name === 'string' ? name : null;
}

/** Starts TKH, or connects to it; the status it ends in, or the why of a failed launch. */
async function readyTkh(engine: WorkEngine, taskId: number, folder: string): Promise<HookStatus | null | { launchFailed: string }> {
  let status = engine.tkh;
  if (status?.status === 'connected') return status;
  if (status?.tkh_path && launchable.includes(status.status)) {
    engine.set.launchError(taskId, null);
    engine.set.launching(taskId, true);
    try {
      status = engine.setTkh(await engine.tkhClient.launch(folder, false));
    } catch (error) {
      const message = failureText(error);
      engine.set.launchError(taskId, message);
      await engine.tkhClient.status().then((s) => engine.setTkh(s), () => {});
      return { launchFailed: message };
    } finally {
      engine.set.launching(taskId, false);
    }
  } else if (status?.status !== 'not-allowed') {
    status = await engine.tkhClient.connect().then((s) => engine.setTkh(s), () => status);
  }
  return status;
}

/** A ticket shown in another stage and the write that moves it there. */
export interface TicketMove {
  /** The ticket as it was, shown again when the move is not kept. */
  ticket: Ticket;
  moved: Ticket;
  write: WriteRequest;
}

/** The workflow's stages, kept in mind for a finish that cannot read them. */
export async function readStages(engine: WorkEngine, workflow: number): Promise<Stage[]> {
  const stages = (await api.workflowStages(workflow)) as Stage[];
  engine.stages.set(workflow, stages);
  return stages;
}

/** The ticket moved into its workflow's in-progress stage and the write that moves it; null when
 * it is there already or the stages cannot be read. */
export async function progressMove(engine: WorkEngine, t: Ticket): Promise<TicketMove | null> {
  const workflow = t.stage_workflow_id;
  if (typeof workflow !== 'number') return null;
  const stages = await readStages(engine, workflow).catch(() => []);
  const stage = stageOf(stages, workflow, 'in_progress');
  if (!stage || typeof stage.id !== 'number' || stage.id === t.stage) return null;
  return {
    ticket: t,
    moved: { ...t, stage: stage.id, stage_name: stage.name, stage_category: stage.category },
    write: stageWrite(t.id, stage.id, 'stage move'),
  };
}

/** A run's conversation as TKH started it. */
export interface StartedConversation {
  w: string;
  conversation: string;
  /** What the run was handed, shown and uploaded as its turn 0. */
  brief: Turn;
  /** The ticket's title, which names the conversation in TKH. */
  title: string;
  move: TicketMove | null;
}

/**
 * The run takes its conversation: saved running, which queues its work record, together with the
 * ticket's move into progress, so that an end of the application while the service is slow to
 * take the record loses neither. Turns may have come while TKH was asked for the conversation.
 * Gives the running session, or the store's reason when it refused to keep it.
 */
export async function takeConversation(
  engine: WorkEngine,
  session: WorkSession,
  { w, conversation, brief, title, move }: StartedConversation,
): Promise<WorkSession | string> {
  const running = { ...session, window: w, conversation, status: 'running', preview: null, last_event_at: isoAt(engine.now()) };
  engine.set.transcript(conversation, (turns) => placeTurn(turns, 0, brief));
  engine.uploader.awaitBrief(conversation, brief);
  if (move) engine.world().upsert(move.moved);
  const refused = await saveRunning(engine, running, move);
  if (refused) {
    if (move) engine.world().upsert(move.ticket);
    return refused;
  }
  void engine.tkhClient.request('agent.rename', { w, conversation, title: `${session.key}: ${title}` }).catch(() => {});
  return running;
}

/** The running session saved with the ticket's move. A store that refused it is asked once more, as
 * the start's failure would be saved in its place all the same: a refusal that passed keeps the
 * agent TKH started rather than stopping it. A save since that kept the conversation live, as a
 * turn of it came, holds the run already: the move goes with the run as that save left it. A
 * Cancel the person clicked since stands: the start fails, which stops that agent. */
async function saveRunning(engine: WorkEngine, running: WorkSession, move: TicketMove | null): Promise<string | null> {
  const after = move ? [move.write] : [];
  const refused = await engine.saveSession(running, { after });
  if (!refused || cancelledMeanwhile(engine, running)) return refused;
  const current = engine.sessionFor(running.task_id);
  if (current?.conversation !== running.conversation) return engine.saveSession(running, { after });
  return isLive(current) ? engine.saveSession(current, { after }) : refused;
}

/** TKH's row says no more of a conversation than that its agent works, as a run just taken does. */
function justWorking(row: ConversationRow): boolean {
  return agentWorks(row) && !row.waiting;
}

/** A start refused; an attended one has shown why already, in a view it opened or its own banner. */
function refusal(why: string, attended: boolean): StartResult {
  return attended ? { ok: false, why, shown: true } : { ok: false, why };
}

export async function startWork(engine: WorkEngine, t: Ticket, options: StartOptions = {}): Promise<StartResult> {
  const attended = !options.unattended;
  const world = engine.world();
  const key = ticketKey(t);
  const projectId = ticketProject(t).id;
  const project = projectId === null ? undefined : world.projectById.get(projectId)?.project;
  if (projectId === null || !project?.agent_workable) {
    if (attended) world.setBanner(`${key}: this project isn't open to agent work.`);
    return refusal("its project isn't open to agent work.", attended);
  }
  // A start replaces the ticket's stored session: one this page has not read may be a live run,
  // or owe an outcome that nothing would record once replaced.
  const reading = engine.sessionsToRead();
  const listed = !reading || (await reading) !== false;
  const live = engine.sessionFor(t.id);
  // One start per ticket at a time, whatever asks for it.
  if (engine.starting.has(t.id) || (live && isLive(live) && !options.replaces)) {
    if (attended) engine.set.transcriptTask(t.id);
    return refusal(inFlightWhy, attended);
  }
  engine.starting.add(t.id);
  try {
    return await startSteps(engine, t, { key, projectId, projectName: project.name, listed }, options);
  } finally {
    engine.starting.delete(t.id);
    engine.set.startStep(t.id, null);
  }
}

async function findFolder(engine: WorkEngine, t: Ticket, project: { id: number; name: string }, options: StartOptions) {
  const remembered = engine.world().foldersFor(t);
  let folder: string | undefined = options.folder || remembered[0];
  if (!folder && options.unattended) {
    const [folders, repos] = await Promise.all([
      engine.deskFolderList().catch(() => engine.lastFolders),
      api.code.projectRepos(project.id).catch(() => []),
    ]);
    const repo = primaryRepo(repos as unknown as RepoLink[])?.repo ?? null;
    folder = folderForProject(project, folders, repo)?.folder.path;
  }
  return { folder, remember: !!folder && !!options.unattended && !remembered.includes(folder) };
}

async function startSteps(
  engine: WorkEngine,
  t: Ticket,
  { key, projectId, projectName, listed }: { key: string; projectId: number; projectName: string; listed: boolean },
  options: StartOptions,
): Promise<StartResult> {
  const attended = !options.unattended;
  const { set } = engine;
  const { folder, remember } = await findFolder(engine, t, { id: projectId, name: projectName }, options);
  if (!folder) {
    if (attended) set.setup(t);
    return refusal(
      `no folder on this computer is plainly ${projectName}'s. Refresh desks on the phone, choose the folder under “In”, and ask again.`,
      attended,
    );
  }
  const tkh = await readyTkh(engine, t.id, folder);
  if (tkh && 'launchFailed' in tkh) return { ok: false, why: `TKH didn't start (${tkh.launchFailed}).` };
  if (tkh?.status !== 'connected') {
    if (attended) set.setup(t);
    return refusal(tkhStatusText(tkh?.status), attended);
  }
  set.setup(null);
  set.launchError(t.id, null);

  const world = engine.world();
  const agent = options.agentId || world.agentFor(projectId);
  const desk = typeof world.settings?.desk_label === 'string' && world.settings.desk_label ? world.settings.desk_label : 'this computer';
  // A start the person cancelled before it stored its conversation may have one TKH started: it is
  // looked for first, as a connection would, so that the stop of its agent stays owed.
  const cancelledStart = engine.sessionFor(t.id);
  if (cancelledStart && isCancelledStart(cancelledStart)) await engine.lookAtRun(cancelledStart);
  const previous = engine.sessionFor(t.id);
  let session: WorkSession = {
    ...newSession({ task_id: t.id, key, title: t.title ?? '', project_id: projectId, window_path: folder, desk, agent, now: engine.now() }),
    // The follow-up's words go in the brief: owed until TKH takes them with the new conversation.
    follow_up_owed: options.followUp ? { ...options.followUp, conversation: '', since: 0 } : null,
  };
  // A request from the signed-in person is theirs to approve and to sign, as any start of theirs.
  const asker = options.fromRequest?.requester ?? null;
  const requester = asker && asker.id !== world.meId ? asker : null;
  if (options.fromRequest) {
    session = { ...session, request: options.fromRequest.id, requester };
  }
  if (options.autopilot) {
    session = { ...session, trigger: 'autopilot', claim: options.autopilot.claim, claim_desk: options.autopilot.desk };
  }
  const approver: Approver | null =
    requester && world.org && requester.email ? { org: world.org, email: requester.email, name: requester.name ?? '' } : null;

  set.startStep(t.id, 0);
  const replaced = listed ? await replaceRun(engine, previous, session) : unreadWhy;
  if ((replaced === owedWhy || replaced === unreadWhy) && attended) world.setBanner(`${key}: ${replaced}`);
  if (replaced === inFlightWhy && attended) set.transcriptTask(t.id);
  // Nothing is stored, so nothing is started: the ticket offers its start as before.
  if (typeof replaced === 'string') return refusal(replaced, attended);
  session = replaced;
  try {
    const w = await openFolderWindow(engine, folder);
    session = { ...session, window: w };
    await saveOrFail(engine, session);
    await listConversations(engine, w);
    set.startStep(t.id, 1);

    const catalog = await engine.loadCatalog(w);
    const wish = applyChoice({ ...normalizeTicketWork(engine.world().settings?.ticket_work), agent }, options.choice);
    const resolved = resolveRun(wish, catalog);
    if ('error' in resolved) throw new StartFailure(resolved.error);
    session = {
      ...session,
      agent: resolved.agentId,
      agent_name: resolved.agentName,
      reliance: resolved.reliance,
      model: resolved.model,
      effort: resolved.effort,
      run_note: resolved.note,
    };
    await saveOrFail(engine, session);

    const [fresh, comments, repos, code] = await Promise.all([
      api.ticket(t.id),
      api.comments(t.id).catch(() => []),
      api.code.projectRepos(projectId).catch(() => []),
      api.code.ticket(t.id).catch(() => null),
    ]);
    const repo = primaryRepo(repos as unknown as RepoLink[]);
    const [branch, move] = await Promise.all([existingBranch(fresh, key, repo, code as TicketCodeReply | null), progressMove(engine, fresh)]);
    const storeProject = engine.world().projectById.get(projectId);
    const brief = composeBrief({
      key,
      title: fresh.title ?? '',
      project: contextName(fresh, 'project') ?? storeProject?.project.name ?? '',
      program: contextName(fresh, 'program') ?? storeProject?.program.name ?? '',
      priority: priorityText(fresh.priority),
      stage: (typeof fresh.stage_name === 'string' && fresh.stage_name) || contextName(fresh, 'stage') || '',
      repository: repo ? { name: repo.repo, defaultBranch: repo.default_branch ?? '' } : null,
      requestedBy: requester ? { name: requester.name, email: requester.email, desk: null } : null,
      description: typeof fresh.description === 'string' ? fresh.description : '',
      comments: (comments as { author_name?: string; body?: string }[]).map((c) => ({ author: c.author_name ?? '', body: c.body ?? '' })),
      request: options.request ?? null,
      branch,
      autopilot: !!options.autopilot,
    });

    set.startStep(t.id, 2);
    if (options.proceed && !(await options.proceed())) throw new StartFailure('the request was withdrawn from the phone before it started.');
    // TKH may hold the words of the follow-up the brief carries from the ask on, also when a quit
    // or a refused save cuts the start short: they are not sent again once it is stored asked,
    // unless the look at a start a quit cut short finds TKH surely started nothing for it.
    if (session.follow_up_owed) await saveOrFail(engine, session, { stores: { ...session.follow_up_owed, asked: session.idem_key } });
    const started = await startAgent(engine, agentNewParams(resolved, w, brief, session.idem_key, approver));
    if (!started?.conversation) throw new StartDeclined(started?.error || 'TKH started no conversation.');
    if (started.status === 'failed') throw new StartFailure(started.error || `${resolved.agentName} could not start in TKH.`);
    const conversation = started.conversation;
    const before = engine.heard.rows();
    const listed = await listedConversation(engine, w, conversation);
    if (listed === null) {
      throw new StartFailure("TKH said it started the conversation but never listed it, so nothing ran. Try again; if it repeats, restart TKH.");
    }
    if (listed !== 'unanswered') engine.heard.keepListed([listed], before);
    if (cancelledMeanwhile(engine, session)) {
      await stopCancelledStart(engine, session.task_id, w, conversation);
      throw new StartCancelled();
    }

    engine.branches.set(conversation, branch ?? branchName(key, fresh.title ?? ''));
    const briefTurn: Turn & { id: string; at: string } = {
      id: 'brief',
      role: 'user',
      at: isoAt(engine.now()),
      blocks: [{ kind: 'text', text: withClaudePrefix(brief, resolved.lead) }],
    };
    const taken = await takeConversation(engine, session, { w, conversation, brief: briefTurn, title: fresh.title ?? '', move });
    if (typeof taken === 'string') throw new StartFailure(taken, conversation);
    // TKH may have told of the conversation before the run held it, its agent asking or done.
    const told = engine.heard.row(conversation);
    if (told && !justWorking(told)) await engine.hearStatus(told, w);
    if (attended) set.transcriptTask(t.id);
    if (remember) await engine.world().chooseFolder(projectId, folder).catch(() => {});
    return { ok: true };
  } catch (error) {
    if (error instanceof StartCancelled) return { ok: false, why: cancelledWhy };
    if (error instanceof StartUnanswered) {
      await storeUnanswered(engine, session);
      return leftToLook(engine, session);
    }
    const unheld = error instanceof StartFailure ? error.unheld : undefined;
    if (unheld) return failTake(engine, session, unheld, failureText(error));
    // Declined, TKH holds none of the words of the follow-up the brief carried: they go again.
    const unasked = error instanceof StartDeclined && session.follow_up_owed ? { stores: session.follow_up_owed } : undefined;
    return failStart(engine, t.id, session, failureText(error), { followUp: unasked });
  }
}

/** TKH's agent for the run. A start TKH did not answer in time may have begun: asked again with
 * the same key, TKH gives the conversation it started rather than a second one, so the run does
 * not fail while its agent works on unseen; nor when TKH answers that ask neither. */
async function startAgent(engine: WorkEngine, params: Record<string, unknown>) {
  const ask = () => engine.tkhClient.request<{ conversation?: string; status?: string; error?: string } | null>('agent.new', params);
  try {
    return await ask();
  } catch (error) {
    if (declined(error)) throw new StartDeclined(failureText(error));
    if (!unanswered(error)) throw error;
  }
  try {
    return await ask();
  } catch (error) {
    if (unanswered(error) || (isTkhError(error) && error.kind === 'disconnected')) throw new StartUnanswered();
    throw error;
  }
}

/** A start whose agent TKH may have begun unanswered stays as one a quit cut short: a look at its
 * folder takes the conversation started for it, or ends it saying why, once TKH lists the folder,
 * with the owed flows while TKH stays connected, else at the next connection. */
function leftToLook(engine: WorkEngine, session: WorkSession): StartResult {
  engine.owe(session.task_id, 'cut start', async () => {
    const current = stillCut(engine, session);
    if (current && engine.tkh?.status === 'connected' && !(await engine.lookAtRun(current))) leftToLook(engine, session);
  });
  return { ok: true };
}

/** The start's session as stored, while it is still starting without a conversation. */
function stillCut(engine: WorkEngine, session: WorkSession): WorkSession | null {
  const current = engine.sessionFor(session.task_id);
  return current?.idem_key === session.idem_key && current.status === 'starting' && !current.conversation ? current : null;
}

/** The start stored as one TKH answered neither ask for, so that one whose conversation cannot be
 * told ends saying so rather than that the application closed. A refused save leaves it as it was. */
async function storeUnanswered(engine: WorkEngine, session: WorkSession): Promise<void> {
  const current = stillCut(engine, session);
  if (current) await engine.saveSession({ ...current, start_unanswered: true });
}

/** The new conversation's row once TKH lists it; null when TKH listed the window without it within
 * the wait. A list TKH did not answer, in time or at all as it went away, takes nothing back from
 * TKH's word that it started the conversation: the run takes it, and TKH's events and the next
 * connection tell its state. */
async function listedConversation(engine: WorkEngine, w: string, conversation: string): Promise<ConversationRow | null | 'unanswered'> {
  try {
    return await waitForConversation(
      () => engine.tkhClient.request<{ conversations?: ConversationRow[] } | null>('agent.conversations', { w }),
      conversation,
      { forMs: 15_000, everyMs: 500, sleep: engine.sleep, now: engine.now },
    );
  } catch (error) {
    if (unanswered(error) || (isTkhError(error) && error.kind === 'disconnected')) return 'unanswered';
    throw error;
  }
}

/** TKH refused the request: what it asked was not done. */
function declined(error: unknown): boolean {
  return isTkhError(error) && error.kind !== 'timeout' && error.kind !== 'disconnected';
}

/** TKH took the request but its answer did not come in time: what it asked may have been done. */
function unanswered(error: unknown): boolean {
  return isTkhError(error) && error.kind === 'timeout';
}

/** The person cancelled the start while TKH started its conversation. The cancelled run takes the
 * conversation, so that its record holds it and the person taking it up in TKH is followed, and
 * owes TKH the stop of its agent until TKH says it stopped; a stop still owed for an earlier run
 * keeps its place, this agent's owed once that one is done, and this agent is asked to stop at
 * once, as when the store refuses. A quit before it was stored leaves it to the next connection's
 * look for the start's conversation. */
export async function stopCancelledStart(engine: WorkEngine, taskId: number, w: string, conversation: string): Promise<void> {
  const stored = engine.sessionFor(taskId);
  const owed = stored?.cancel_owed || conversation;
  const refused = !stored || (await engine.saveSession({ ...stored, window: w, conversation, cancel_owed: owed }));
  if (refused || owed !== conversation) await engine.stopOnce(w, conversation);
  if (!refused) await engine.inTurn(conversation, () => engine.settleCancel(taskId));
}

/**
 * What a start whose run the store refused to take fails as, once TKH was asked to stop the agent
 * it started (`stopAnswered` when TKH answered), given the session `current` shown then. The store
 * holds the start as it was: it fails so, with no run of that conversation, and owes TKH that stop
 * while TKH has not answered it, as no record holds the agent. A stop a run before still owes
 * keeps its place; a save of the conversation another flow made meanwhile makes it that run's,
 * which fails as it stands.
 */
export function failedTake(
  started: WorkSession,
  current: WorkSession | undefined,
  conversation: string,
  stopAnswered: boolean,
): { session: WorkSession; stopOwed: boolean } {
  if (current?.conversation === conversation) return { session: current, stopOwed: false };
  if (started.cancel_owed || stopAnswered) return { session: started, stopOwed: false };
  return { session: { ...started, cancel_owed: conversation }, stopOwed: true };
}

async function failTake(engine: WorkEngine, started: WorkSession, conversation: string, why: string): Promise<StartResult> {
  const stopAnswered = await engine.tkhClient.request('agent.cancel', { w: started.window, conversation }).then(
    () => true,
    () => false,
  );
  const { session, stopOwed } = failedTake(started, engine.sessionFor(started.task_id), conversation, stopAnswered);
  const failed = await failStart(engine, started.task_id, session, why, { current: session });
  if (stopOwed) void engine.settleCancel(started.task_id);
  return failed;
}

const unreadWhy = 'the work stored on this computer could not be read. Try again in a moment.';
const owedWhy = "its last run's outcome is not on the ticket yet. Try again once TKH gives it.";

/**
 * Stores the start in place of the ticket's run. Not while that run still owes its outcome or its
 * take-up: once replaced, nothing would record them. A run not ended may be finishing, one shown
 * ended by a save the store has yet to refuse may owe its finish again, and an ended one TKH counts
 * more turns of may have been taken up: the start is stored after the steps under way in its
 * conversation, unless they made it live again or left its outcome owed; a run this page cannot
 * tell of is looked at in TKH first, and not replaced while TKH does not list it. Gives the start
 * as stored, or why it was not.
 */
async function replaceRun(engine: WorkEngine, stored: WorkSession | undefined, session: WorkSession): Promise<WorkSession | string> {
  const conversation = stored?.conversation;
  if (!stored || !conversation) return storeOver(engine, session);
  const owes = () => engine.owesRun(session.task_id, conversation);
  // The steps under way in its conversation may take the run up again, or end it; an end whose
  // save is still out may yet be refused, and the run then owes its finish again.
  const underWay = engine.hasSteps(conversation) || engine.savesOut(session.task_id);
  if (!owes() && !underWay && !unsettled(engine, stored)) return storeOver(engine, session);
  await engine.retryOwedFlowsOf(session.task_id);
  await engine.inTurn(conversation, () => Promise.resolve());
  const previous = engine.sessionFor(session.task_id) ?? stored;
  // Not replaced unseen: what TKH did not list may owe an outcome or have been taken up.
  if (previous.conversation === conversation && unsettled(engine, previous) && !(await engine.lookAtRun(previous))) return owedWhy;
  const replace = () => {
    if (owes()) return Promise.resolve(owedWhy);
    const current = engine.sessionFor(session.task_id);
    if (current && isLive(current) && !isLive(stored)) return Promise.resolve(inFlightWhy);
    return storeOver(engine, session);
  };
  return engine.inTurn(conversation, replace);
}

/** Stores the start in place of the ticket's session, with the run it replaces: TKH may yet tell
 * a take-up of it that the person wrote before the start, also once the application opens again.
 * Gives the start as stored, or the store's reason for refusing it. */
async function storeOver(engine: WorkEngine, start: WorkSession): Promise<WorkSession | string> {
  const stored = engine.sessionFor(start.task_id);
  const session = owingStopOf(start, stored);
  const followUp = session.follow_up_owed ? { stores: session.follow_up_owed } : undefined;
  const refused = await engine.saveSession(session, { followUp, replacedRun: replacedRun(stored) ?? undefined });
  return refused ?? session;
}

/** The start with the stop of an agent the ticket's session still owes TKH, as it stands when the
 * start replaces it: a Cancel may have come while the start looked at that run. It is asked from
 * that run's window until this run opens its own, as this one may be cancelled before it does. */
function owingStopOf(start: WorkSession, stored: WorkSession | undefined): WorkSession {
  const cancelOwed = stored?.cancel_owed ?? null;
  return { ...start, cancel_owed: cancelOwed, window: cancelOwed ? (stored?.window ?? '') : '' };
}

/** What this page holds of the run cannot tell whether it went on: TKH has not told of its
 * conversation on this connection, so what is held may be from before TKH went away, or the ended
 * run may have been taken up. A paused run TKH tells no events of: what was read of it decides
 * nothing until it is looked at, and its last turn may owe its outcome. The start looks at it in
 * TKH first, as a connection would. */
function unsettled(engine: WorkEngine, run: WorkSession): boolean {
  return run.status === 'paused' || !engine.heard.toldOf(run.conversation) || (isEnded(run) && mayBeTakenUp(engine, run));
}

/** TKH counts or told turns of the ended run past those it had, of which one not told to this
 * page, or one the person wrote, may have taken it up again. */
function mayBeTakenUp(engine: WorkEngine, ended: WorkSession): boolean {
  const had = Math.max(ended.last_turn ?? 0, finishedTurn(ended) ?? 0);
  const told = new Map(engine.heard.after(ended.conversation, had));
  // A read or an event may give turns past those TKH's row counted, or with no row on this connection.
  const counted = Math.max(engine.heard.row(ended.conversation)?.turns ?? 0, ...[...told.keys()].map((index) => index + 1));
  const past = Array.from({ length: Math.max(0, counted - had - 1) }, (_, at) => had + 1 + at);
  return past.some((index) => {
    const turn = told.get(index);
    return !turn || resumesRun(ended, index, turn);
  });
}

/** The person cancelled the start under way: the store holds it cancelled. */
function cancelledMeanwhile(engine: WorkEngine, session: WorkSession): boolean {
  const stored = engine.sessionFor(session.task_id);
  return stored?.idem_key === session.idem_key && stored.status === 'cancelled';
}

/** Saves the session of a start under way; a refused save fails the start with the store's
 * reason, and one the person cancelled meanwhile goes no further. */
async function saveOrFail(engine: WorkEngine, session: WorkSession, followUp?: FollowUpChange): Promise<void> {
  if (cancelledMeanwhile(engine, session)) throw new StartCancelled();
  const refused = await engine.saveSession(session, { followUp });
  if (refused) throw new StartFailure(refused);
}

/** The start failed with why, saved as `current` (the stored session by default) failed, with what
 * the failure does to the follow-up the brief carried. */
async function failStart(
  engine: WorkEngine,
  taskId: number,
  started: WorkSession,
  why: string,
  { current = engine.sessionFor(taskId) ?? started, followUp }: { current?: WorkSession; followUp?: FollowUpChange } = {},
): Promise<StartResult> {
  // The person's cancel ended the run already, and owes TKH the stop of any agent it started.
  if (cancelledMeanwhile(engine, started)) return { ok: false, why: cancelledWhy };
  const { session, effects } = failSession(current, why, engine.now());
  const comments = current.conversation ? [runComment(session, 'failure comment', failureComment(session.agent_name, why))] : [];
  const refused = await engine.saveSession(session, { after: comments, followUp });
  if (refused) oweFailure(engine, session);
  engine.runEffects(session, effects, { gate: () => {}, finish: () => {} });
  return { ok: false, why, commented: comments.length > 0 && !refused };
}

/** A start whose failure the store refused still reads "starting" there, which would keep the
 * ticket from being started again and a later connection from taking it up: it shows failed at
 * once and is saved failed once saving works again. */
function oweFailure(engine: WorkEngine, failed: WorkSession): void {
  engine.showRefusedFailure(failed);
  engine.owe(failed.task_id, 'start failure', async () => {
    // Shown otherwise once the store holds another session for the ticket.
    if (!engine.showsRefusedFailure(failed)) return;
    if (await engine.saveSession(failed)) oweFailure(engine, failed);
  });
}

/** Reads the ticket again and starts it; null when it could not be read. */
export async function retry(engine: WorkEngine, taskId: number): Promise<StartResult | null> {
  let t: Ticket;
  try {
    t = await api.ticket(taskId);
  } catch (error) {
    engine.world().setBanner(`The ticket could not be read, so work did not start. ${errorText(error)}`);
    return null;
  }
  return startWork(engine, t);
}
