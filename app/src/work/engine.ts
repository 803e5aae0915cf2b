// The work provider's engine: the memory the work flows share (the session list as last saved,
// TKH's status and conversation rows) and the few actions every flow uses: saving a session,
// queueing a write, notifying, reading the service's runs and building the desk's folders.
// The provider builds one and hands it its state setters; the flows work on it alone.
import { api, type FlushCounts, type Session, type Settings, type WriteRequest } from '../api';
import { askNotificationPermission, notificationsAllowed, showNotification } from '../bridge';
import { errorStatus, errorText } from '../errors';
import type { JsonObject } from '../lib';
import type { Project, Program, Ticket } from '../tickets';
import { deskFolders, isTkhError, listProjects, sleepMs, type DeskFolder, type HookStatus, type TkhClient, type TkhProject } from '../tkh';
import { ownRecord, readRunRecords, type ServerRunRecord, type Stage } from './runs';
import type { Catalog } from './runSettings';
import { applyServerRun, sessionOfTicket, sessionsToCheck, withReplacedRun, type ConversationRow, type Effect, type Gates, type ReplacedRun, type Turn, type WorkSession } from './sessions';
import type { Toast } from './toasts';
import { ConversationRecords, type Connection, type HeardConversation } from './conversation';
import { askCancel, decideCancel } from './decide';
import { withFollowUp, type FollowUpChange } from './followUpOwed';
import { TicketSaves, type SaveUnderWay } from './ticketSaves';
import { createTurnUploader, folderWindowNow, type TurnUploader } from './turnUploader';
import { saysConversationGone } from './turnWrites';
import { recordWrites } from './writes';

/** What the engine reads from around it, always the latest. */
export interface EngineWorld {
  settings: Settings | undefined;
  org: string | undefined;
  projects: readonly Project[];
  meId: number | null;
  me: JsonObject | null;
  projectById: ReadonlyMap<number, { project: Project; program: Program }>;
  setBanner: (text: string) => void;
  /** Takes the banner down when it still shows this text. */
  clearBanner: (text: string) => void;
  /** Shows a changed ticket in the store at once. */
  upsert: (t: Ticket) => void;
  agentFor: (projectId: number) => string;
  foldersFor: (t: Ticket) => string[];
  chooseFolder: (projectId: number, path: string) => Promise<unknown>;
  /** The ticket whose transcript is open, or null. */
  transcriptTask: number | null;
}

/** The provider's state the engine changes. */
export interface EngineSetters {
  sessions: (list: WorkSession[]) => void;
  remote: (runs: ServerRunRecord[], at: number) => void;
  remoteError: (text: string) => void;
  tkh: (status: HookStatus) => void;
  catalog: (catalog: Catalog) => void;
  toast: (t: Omit<Toast, 'id'>) => number;
  transcript: (conversation: string, turns: (current: readonly Turn[]) => readonly Turn[]) => void;
  gates: (conversation: string, gates: Gates) => void;
  /** The step of a start in progress; null when it ended. */
  startStep: (taskId: number, step: number | null) => void;
  launching: (taskId: number, on: boolean) => void;
  /** Why TKH did not start for the ticket; null clears it. */
  launchError: (taskId: number, why: string | null) => void;
  setup: (t: Ticket | null) => void;
  transcriptTask: (taskId: number | null) => void;
}

export interface EngineOptions {
  tkh: TkhClient;
  world: () => EngineWorld;
  set: EngineSetters;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  /** Told when the stored sessions are first read, and when they read again after they could not be read. */
  onListReadAgain?: () => void;
  /** Decides TKH's row of a conversation as its status event is decided. */
  hearStatus: (engine: WorkEngine, row: ConversationRow, w: string) => Promise<void>;
  /** Looks at a run's conversation in TKH as a connection does. */
  lookAtRun: (engine: WorkEngine, session: WorkSession) => Promise<boolean>;
}

const notifySetting: Readonly<Record<string, string>> = {
  'needs-you': 'notify_needs_you',
  finished: 'notify_finished',
};

function codebasesOf(settings: Settings | undefined): Record<string, string[]> {
  const codebases = settings?.codebases;
  if (!codebases || typeof codebases !== 'object' || Array.isArray(codebases)) return {};
  const lists: Record<string, string[]> = {};
  for (const [key, paths] of Object.entries(codebases)) {
    if (Array.isArray(paths)) lists[key] = paths.filter((p): p is string => typeof p === 'string');
  }
  return lists;
}

/** A flow whose save the store refused, named so that owing it again does not add it twice. */
interface OwedFlow {
  name: string;
  redo: () => Promise<void>;
}

/** The writes of a flow that go with the session it saves. */
interface BroughtWrites {
  before?: readonly WriteRequest[];
  after?: readonly WriteRequest[];
  /** What the save does to the stored follow-up, when it is one of the follow-up's own. */
  followUp?: FollowUpChange;
  /** The run a start replaced that the save watches from now, or null when none; kept when absent. */
  replacedRun?: ReplacedRun | null;
}

/** What a finish is for: the agent's ended turn `turn`, and when the agent ended it, when that
 * was learnt from turns written while nobody listened (the finish itself is then). */
export interface FinishAsk {
  turn: number;
  endedAt?: number;
  /** The turn's whole text, when a take-up read it just now and TKH did not clip it. */
  text?: string;
  /** The person answered the turn: its run ended there only when it carries an outcome block. */
  answered?: boolean;
  /** A read of the conversation gave the turn clipped. */
  clipped?: boolean;
}

/** The session `shown` in place of the one the store holds, with the store's own word on what its
 * outbox and record owe: only the store knows what it sent and recorded. */
function withStoreWord(shown: WorkSession | undefined, stored: WorkSession): WorkSession {
  if (!shown) return stored;
  const { pending_writes, server_id, server_conversation, record_error, turns_owed } = stored;
  return { ...shown, pending_writes, server_id, server_conversation, record_error, turns_owed };
}

/** Whether two versions of a session hold the same values, field by field. */
function sameSave(a: WorkSession, b: WorkSession): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]) as Set<keyof WorkSession>;
  return [...keys].every((key) => Object.is(a[key], b[key]));
}

function settled<T>(promise: Promise<T>, otherwise: T): Promise<T> {
  return promise.catch(() => otherwise);
}

export class WorkEngine {
  readonly tkhClient: TkhClient;
  readonly world: () => EngineWorld;
  readonly set: EngineSetters;
  readonly now: () => number;
  readonly sleep: (ms: number) => Promise<void>;
  readonly uploader: TurnUploader;
  /** Conversations whose agent TKH is being asked to stop. */
  private readonly cancelsOut = new Set<string>();
  /** Tickets whose start is under way, so a second start waits for none of it. */
  readonly starting = new Set<number>();
  /** The last step queued for each conversation, until its queue drains. */
  private readonly steps = new Map<string, Promise<void>>();

  /** The session list as this page last knew it, updated before each save's native call. */
  sessions: WorkSession[] = [];
  tkh: HookStatus | null = null;
  /** How far each conversation was heard, with TKH's latest row of it: once its turns count as
   * many as that row, a read would learn nothing new. */
  readonly heard = new ConversationRecords();
  /** Whether TKH was seen away since the last reconciliation began. */
  private awaySinceReconciled = false;
  /** The sessions as the store last gave them, with no save of this page's still out laid over them. */
  private storeWord: WorkSession[] = [];
  /** Each ticket's saves under way, in the order they were made. */
  private readonly saves = new TicketSaves();
  /** The branch each started conversation works on, for later messages. */
  readonly branches = new Map<string, string>();
  /** Each workflow's stages as last read, by workflow id. */
  readonly stages = new Map<number, Stage[]>();
  lastFolders: DeskFolder[] = [];
  /** The service's open runs as last read; null before the first read. */
  openRuns: readonly ServerRunRecord[] | null = null;
  /** The banner of the last refused save, until a save holds again. */
  private refusedBanner: string | null = null;
  /** Flows whose save was refused, by ticket in the order they were owed, to run again once a save holds. */
  private readonly owed = new Map<number, OwedFlow[]>();
  /** The owed flow running again now, and whether owed flows are being run. */
  private redoing: OwedFlow | null = null;
  private retrying = false;
  /** Whether the stored sessions could not be read when last asked for: TKH's events for their
   * runs found none meanwhile. */
  private listUnread = false;
  /** Whether the stored sessions were read yet: a reconciliation made before found none of them. */
  private listRead = false;
  /** The last read of the stored sessions asked for. */
  private reading: Promise<boolean> | null = null;
  private readonly onListReadAgain: () => void;
  /** Failures of starts that the store refused, by ticket, shown in place of the session it holds. */
  private readonly refusedFailures = new Map<number, WorkSession>();
  /** Sends the follow-ups the sessions store; the desk inbox, once made, does it. */
  settleFollowUps: () => Promise<void> = () => Promise.resolve();
  /** Stores done the follow-ups whose turns TKH told or gave of the conversation; the desk inbox, once made, does it. */
  settleFollowUpsHeard: (conversation: string) => void = () => {};
  /** Decides TKH's row of a conversation as its status event is: a start hands it the row of the
   * conversation it took, of which TKH may have told before the run held it. */
  readonly hearStatus: (row: ConversationRow, w: string) => Promise<void>;
  /** Looks at a run's conversation in TKH as a connection does: a start does before it replaces a
   * run this page cannot tell went on. False when TKH did not list it. */
  readonly lookAtRun: (session: WorkSession) => Promise<boolean>;

  constructor({ tkh, world, set, now = Date.now, sleep = sleepMs, onListReadAgain = () => {}, hearStatus, lookAtRun }: EngineOptions) {
    this.onListReadAgain = onListReadAgain;
    this.hearStatus = (row, w) => hearStatus(this, row, w);
    this.lookAtRun = (session) => lookAtRun(this, session);
    this.tkhClient = tkh;
    this.world = world;
    this.set = set;
    this.now = now;
    this.sleep = sleep;
    this.uploader = createTurnUploader({
      sessions: () => this.sessions,
      readTurns: (w, c) => this.readConversation(w, c),
      heard: this.heard,
      settled: (taskId, conversation) => this.turnsSent(taskId, conversation),
      saving: (taskId) => this.saves.latestUnanswered(taskId) !== undefined,
      now,
    });
  }

  private showSessions(list: WorkSession[]): void {
    const shown = this.refusedFailures.size === 0 ? list : list.map((s) => withStoreWord(this.refusedFailureOver(s), s));
    this.sessions = shown;
    this.set.sessions(shown);
    this.uploader.sessionsChanged();
  }

  /** The refused failure of the start the store still holds as this session, if any. */
  private refusedFailureOver(stored: WorkSession | null): WorkSession | undefined {
    const failed = stored ? this.refusedFailures.get(stored.task_id) : undefined;
    return failed && stored?.status === 'starting' && stored.idem_key === failed.idem_key ? failed : undefined;
  }

  /**
   * Runs `step` once the conversation's steps queued before it have ended, however they ended, so
   * that each starts from the session the one before it saved. Other conversations never wait on
   * it. A step must not await a later step of its own conversation: it queues it and goes on.
   */
  inTurn<T>(conversation: string, step: () => Promise<T>): Promise<T> {
    const ran = (this.steps.get(conversation) ?? Promise.resolve()).then(step);
    this.queueBehind(conversation, ran);
    return ran;
  }

  /** Whether a save of the ticket's session is under way: what the page shows of it may yet be
   * refused, and the flow that asked it then owes it again. */
  savesOut(taskId: number): boolean {
    return this.saves.out(taskId);
  }

  /** Resolves once no save of the ticket's session is under way: what the page shows of it is then
   * the store's word. */
  savesAnswered(taskId: number): Promise<void> {
    return this.saves.allEnded(taskId);
  }

  /** Whether steps of the conversation are under way or queued. */
  hasSteps(conversation: string): boolean {
    return this.steps.has(conversation);
  }

  /** Runs `step` at once, ahead of the conversation's steps queued before it, which each see what
   * it saved before they save: the steps queued after it wait for it as for them. */
  ahead<T>(conversation: string, step: () => Promise<T>): Promise<T> {
    const ran = step();
    this.queueBehind(conversation, Promise.all([this.steps.get(conversation), ran.catch(() => {})]));
    return ran;
  }

  /** The conversation's next step waits for `last` to end, however it ends. */
  private queueBehind(conversation: string, last: Promise<unknown>): void {
    const ended = last.then(() => {}, () => {});
    this.steps.set(conversation, ended);
    void ended.then(() => {
      if (this.steps.get(conversation) === ended) this.steps.delete(conversation);
    });
  }

  sessionFor(taskId: number): WorkSession | undefined {
    return sessionOfTicket(this.sessions, taskId);
  }

  sessionOf(conversation: string): WorkSession | undefined {
    return this.sessions.find((s) => s.conversation === conversation);
  }

  /** The sessions as the native store answered them, the newest word on them, but for a session
   * this page saved since: an answer or event the store sent before it took that save shows it
   * with the outbox's word on it. */
  takeSessions(list: unknown): void {
    if (!Array.isArray(list)) return;
    this.storeWord = list as WorkSession[];
    const stored = (list as WorkSession[]).map((s) => this.withUnansweredSave(s));
    // Once the store holds anything else for the ticket, that is shown.
    for (const taskId of this.refusedFailures.keys()) {
      if (!stored.some((s) => s?.task_id === taskId && this.refusedFailureOver(s))) this.refusedFailures.delete(taskId);
    }
    this.showSessions(stored);
    if (this.listUnread || !this.listRead) {
      this.listUnread = false;
      this.listRead = true;
      this.onListReadAgain();
    }
  }

  private withUnansweredSave(stored: WorkSession): WorkSession {
    return withStoreWord(stored ? this.saves.latestUnanswered(stored.task_id)?.session : undefined, stored);
  }

  /** The save sends `sent` to the store in place of the session it was made with. */
  private sendsInstead(save: SaveUnderWay, sent: WorkSession): void {
    // Shown while no later save shows its own.
    if (this.saves.latestUnanswered(save.taskId) === save) this.showSessions(this.sessions.map((s) => (s.task_id === save.taskId ? withStoreWord(sent, s) : s)));
    save.session = sent;
  }

  /**
   * The conversation's turns as TKH holds them, read with `agent.open`. A read, answered or still
   * out, serves while TKH's latest row says nothing new of it since the row it was asked under,
   * until a turn of the conversation comes or TKH goes away: a read made while the agent wrote is
   * not its last word. Once TKH gave or told on this connection every turn its row counts, those
   * serve with no read at all, as do those heard once the conversation was read whole twice.
   */
  readConversation(w: string, conversation: string): Promise<Turn[]> {
    const whole = this.heard.whole(conversation);
    if (whole) return Promise.resolve(whole);
    const serving = this.heard.servingRead(conversation);
    if (serving) return serving;
    // Read whole enough on this connection, the turns past those TKH gave come as its events; a
    // read still out is waited for, as it may yet fail and leave another to ask.
    if (this.heard.readEnough(conversation)) {
      const kept = this.heard.lastRead(conversation);
      const heard = () => this.heard.fromStart(conversation);
      return kept ? kept.turns.then(heard, () => this.readConversation(w, conversation)) : Promise.resolve(heard());
    }
    // Told turns are as new as a read: the read fills in only those not told.
    const read = this.heard.read(conversation, () =>
      this.tkhClient
        .request<{ turns?: unknown } | null>('agent.open', { w, conversation })
        .then((reply) => (Array.isArray(reply?.turns) ? (reply.turns as Turn[]) : [])),
    );
    void read.then(
      () => this.settleFollowUpsHeard(conversation),
      () => {},
    );
    return read;
  }

  /** TKH is away: nothing read or told before is taken as its word once it is back. What is read
   * or told on a connection before its reconciliation is kept, as is all of it when the stored
   * sessions read again with TKH still there. */
  private tkhAway(): void {
    this.heard.forget();
    this.awaySinceReconciled = true;
  }

  /** Stores the person's Cancel of the run, with the turns TKH told or gave before the click
   * (`heard`) and those it counts now as the run's; gives the store's reason when it refused it. */
  async askCancel(session: WorkSession, heard: HeardConversation): Promise<string | null> {
    const asked = askCancel(session, heard, this.heard.row(session.conversation), this.now());
    this.heard.cancelAsked(session.conversation);
    const refused = await this.saveSession(asked.session, { after: asked.writes });
    if (!refused) for (const call of asked.calls) void this.stopOnce(call.params.w, call.params.conversation);
    return refused;
  }

  /** Asks TKH once to stop the agent of a conversation whose stop is owed only after another's: its
   * answer is TKH's word on that cancel once its own stop comes to be owed. */
  async stopOnce(w: string, conversation: string): Promise<void> {
    this.heard.cancelAsked(conversation);
    await this.requestStop(w, conversation, undefined, () => undefined);
  }

  /** Asks TKH to stop the conversation's agent: its answer, `answered`, is TKH's word on the cancel
   * asked last when the request went, on the connection it went on; a refusal goes to `refused`. */
  private requestStop<T>(w: string, conversation: string, answered: T, refused: (error: unknown, connection: Connection) => T | Promise<T>): Promise<T> {
    const connection = this.heard.current;
    const asks = this.heard.asksOf(conversation);
    return this.tkhClient.request('agent.cancel', { w, conversation }).then(
      () => (this.heard.cancelAnswered(conversation, connection, asks), answered),
      (error: unknown) => refused(error, connection),
    );
  }

  /**
   * Asks TKH to stop the agents the sessions' stored cancels owe it to, each as a step of its
   * conversation, until TKH says they stopped. TKH is asked at most once at a time for each.
   */
  async settleCancels(sessions: readonly WorkSession[] = this.sessions): Promise<void> {
    const owing = sessions.filter((s) => s.cancel_owed);
    await Promise.all(owing.map((s) => this.inTurn(s.conversation, () => this.settleCancel(s.task_id)).catch(() => {})));
  }

  /** The ticket's stored cancel, decided within a step of its conversation: the ask ended is
   * stored, the turns TKH has not told read, the stop owed asked. Neither is awaited, as TKH may
   * tell events before it answers; the answer decides again. A failure waits for the next event,
   * connection or timer. */
  async settleCancel(taskId: number, read = false): Promise<void> {
    const session = this.sessionFor(taskId);
    if (!session?.cancel_owed) return;
    const conversation = session.cancel_owed;
    const decided = decideCancel(session, this.heard.of(conversation), this.heard.rowHere(conversation), this.now(), read);
    if (decided.session !== session) {
      // Refused, the ask waits as stored for the next event, connection or timer.
      if (await this.saveSession(decided.session, { after: decided.writes })) return;
      return this.settleCancel(taskId);
    }
    // TKH away hears nothing: its connection decides again.
    if (this.tkh?.status !== 'connected') return;
    const [call] = decided.calls;
    if (call?.method === 'agent.open') {
      // Read apart from the step: TKH may tell events of the conversation before it answers.
      const decideAgain = () => this.inTurn(conversation, () => this.settleCancel(taskId, true));
      void this.readConversation(call.params.w, conversation).then(decideAgain, decideAgain).catch(() => {});
      return;
    }
    if (!call || this.cancelsOut.has(conversation)) return;
    // A cancel whose save the store has not answered yet may be refused: its own flow asks the stop once it is kept.
    if (this.storeWord.find((s) => s?.task_id === taskId)?.cancel_owed !== conversation) return;
    this.cancelsOut.add(conversation);
    void this.requestStop(call.params.w, conversation, true, (error, connection) => this.cancelRefused(session, conversation, error, connection)).then((decideAgain) => {
      this.cancelsOut.delete(conversation);
      if (decideAgain) void this.inTurn(conversation, () => this.settleCancel(taskId)).catch(() => {});
    });
  }

  /** TKH refused the cancel: a window id from before TKH restarted names another window now, or
   * TKH no longer knows the conversation. True when either is so; any other failure, a window
   * unknown with none found for the folder among them, leaves the stop owed. */
  private async cancelRefused(session: WorkSession, conversation: string, error: unknown, connection: Connection): Promise<boolean> {
    const now = await this.windowMoved(session, error);
    const current = this.sessionFor(session.task_id);
    if (now && current && current.cancel_owed === session.cancel_owed) return !(await this.saveSession({ ...current, window: now }));
    if (!saysConversationGone(error)) return false;
    this.heard.gone(conversation, connection);
    return true;
  }

  /** TKH's window on the run's folder now, when TKH refused a request (`error`) as it knows no window
   * of the id the run holds, as after it restarted, and has another window there. */
  async windowMoved(session: WorkSession, error: unknown): Promise<string | undefined> {
    if (!isTkhError(error) || error.kind !== 'unknown') return undefined;
    const now = await folderWindowNow(this.tkhClient, session.window_path);
    return now !== session.window ? now : undefined;
  }

  /** A reconciliation begins: true when TKH was away since the last one began, so that it follows a
   * new connection. */
  beginReconciling(): boolean {
    const away = this.awaySinceReconciled;
    this.awaySinceReconciled = false;
    return away;
  }

  /** What to wait for before the stored sessions are known as far as the store can tell: the first
   * read while it is still out, and a read again of a list that could not be read; null when they
   * are known. */
  sessionsToRead(): Promise<unknown> | null {
    if (this.listUnread) return this.readSessions();
    if (this.listRead || !this.reading) return null;
    return this.reading.then((read) => read || this.readSessions());
  }

  /** Reads the stored sessions; false when they cannot be read, which is kept in mind until they are. */
  readSessions(): Promise<boolean> {
    const reading = api.work.list().then(
      (list) => (this.takeSessions(list), true),
      () => ((this.listUnread = true), false),
    );
    this.reading = reading;
    return reading;
  }

  /** Shows the ticket's session as it was before the refused save `refused`, while no later save
   * showed another: a list the store sent while it was out shows it with the store's word on it,
   * which then holds for the session as it was too. */
  private showRefusedUndone(refused: WorkSession, previous: WorkSession | undefined): void {
    const shown = this.sessionFor(refused.task_id);
    if (!shown || !sameSave(shown, withStoreWord(refused, shown))) return;
    const undone = previous && shown !== refused ? withStoreWord(previous, shown) : previous;
    this.showSessions(undone ? this.sessions.map((s) => (s === shown ? undone : s)) : this.sessions.filter((s) => s !== shown));
  }

  /** Shows a start as failed although the store refused to keep its failure and still holds it
   * starting: its agent does not run, so nothing may show it running meanwhile. */
  showRefusedFailure(failed: WorkSession): void {
    this.refusedFailures.set(failed.task_id, failed);
    this.showSessions(this.sessions);
  }

  /** Whether the failure is still shown over the start the store holds. */
  showsRefusedFailure(failed: WorkSession): boolean {
    return this.refusedFailures.get(failed.task_id) === failed;
  }

  /** The store owes the conversation's turns no more; a refusal leaves them owed for a later try. */
  private async turnsSent(taskId: number, conversation: string): Promise<void> {
    // The store's answer may come after that of a later save: takeSessions keeps the later save shown.
    try {
      this.takeSessions(await api.work.turnsSent(taskId, conversation));
    } catch {
      // Still owed.
    }
  }

  setTkh(status: HookStatus): HookStatus {
    if (status.status !== 'connected') this.tkhAway();
    else this.heard.back();
    this.tkh = status;
    this.set.tkh(status);
    return status;
  }

  /**
   * Saves the session with the record writes its change brings and the writes of the flow that
   * changed it, `before` or `after` them, in one record: a restart finds the transition with all
   * its writes or with none. They go out in the flush that follows. Gives null when the store
   * kept it, else the store's reason for refusing it, in which case nothing of it was kept.
   */
  saveSession(given: WorkSession, writes: BroughtWrites = {}): Promise<string | null> {
    return this.saveWithWrites(given, writes);
  }

  /**
   * Saves what `make` makes of the session the store holds once it answered or refused the
   * ticket's saves made before this one, not of what the page shows of those still out: a finish
   * the store refuses is then not kept by a follow-up's save made meanwhile. What `make` makes of
   * the session shown is shown at once, as are the ticket's saves made after it, which go to the
   * store after it, so that it takes in none of them. Gives the store's reason when it refused it.
   */
  saveOnStore(pressed: WorkSession, make: (held: WorkSession) => WorkSession, writes: BroughtWrites = {}): Promise<string | null> {
    const shown = this.sessionFor(pressed.task_id) ?? pressed;
    const held = () => {
      const stored = this.storeWord.find((s) => s?.task_id === pressed.task_id) ?? shown;
      return withFollowUp(stored, make(stored), writes.followUp);
    };
    return this.saveWithWrites(make(shown), writes, held);
  }

  /** Shows the session the flow made and saves it, or what `held` makes once it may go to the
   * store for a save on the store's session; under way until it gave its answer to its flow. */
  private async saveWithWrites(given: WorkSession, writes: BroughtWrites, held?: () => WorkSession): Promise<string | null> {
    const previous = this.sessionFor(given.task_id);
    const session = withReplacedRun(previous, withFollowUp(previous, given, writes.followUp), writes.replacedRun);
    const { save, ready } = this.saves.make(session, held !== undefined);
    try {
      this.showSessions([session, ...this.sessions.filter((s) => s.task_id !== session.task_id)]);
      // With none out before it, it goes to the store at once.
      if (ready) await ready;
      const sent = held?.() ?? session;
      if (sent !== session) this.sendsInstead(save, sent);
      return await this.storeSave(save, { session, previous }, writes);
    } finally {
      this.saves.reached(save, 'ended');
    }
  }

  /** Sends the save to the store with the writes the change from `previous` to the session `made`
   * brings, then flushes them. */
  private async storeSave(save: SaveUnderWay, { session, previous }: { session: WorkSession; previous: WorkSession | undefined }, { before = [], after = [] }: BroughtWrites): Promise<string | null> {
    const brought = [...before, ...recordWrites(previous, session), ...after];
    let stored: unknown;
    try {
      const asked = api.work.save(save.session as unknown as Session, brought);
      this.saves.reached(save, 'asked');
      stored = await asked;
    } catch (error) {
      // Nothing of it was kept: the sessions read next are the store's word, but for later saves still out.
      this.saves.reached(save, 'answered');
      const why = errorText(error);
      this.refusedBanner = `The work state could not be saved. ${why}`;
      this.world().setBanner(this.refusedBanner);
      // The store kept nothing of the change: the page shows the session as it was before at once,
      // then the sessions as stored, so that no flow takes the change as kept meanwhile.
      this.showRefusedUndone(session, previous);
      await this.readSessions();
      return why;
    }
    this.saves.reached(save, 'answered');
    this.takeSessions(stored);
    this.savingWorks();
    if (brought.length === 0) return null;
    const counts = await settled(api.work.flush(), null);
    const named = before[0] ?? after[0];
    if (counts && named) this.toastIfWaiting(counts, session.task_id, named.label);
    return null;
  }

  /**
   * Runs the flow again once saving works again, after those owed before it for the ticket. The
   * flow `name` owed again is its latest word and goes behind the others, except when it owes
   * itself while it runs again: it then keeps its place, unless it `waits` for one behind it.
   */
  owe(taskId: number, name: string, redo: () => Promise<void>, waits = false): void {
    const flows = this.owed.get(taskId) ?? [];
    const flow = { name, redo };
    const at = flows.findIndex((f) => f.name === name);
    if (at >= 0 && flows[at] === this.redoing && !waits) {
      flows[at] = flow;
    } else {
      if (at >= 0) flows.splice(at, 1);
      flows.push(flow);
    }
    this.owed.set(taskId, flows);
  }

  /** Whether a flow whose name `which` picks is owed for the ticket. */
  owes(taskId: number, which: (name: string) => boolean): boolean {
    return (this.owed.get(taskId) ?? []).some((flow) => which(flow.name));
  }

  /** Reads the stored sessions again when they could not be read, runs the flows owed since saves
   * were refused, each ticket's in order, and sends again the turns the service or TKH's export
   * failed: a service back up answers them as it does the outbox. */
  async retryOwed(): Promise<void> {
    // A list the store could not read is asked again: nothing else may ever read it.
    if (this.listUnread) await this.readSessions();
    this.uploader.retryFailed();
    void this.settleCancels();
    void this.settleFollowUps();
    if (this.retrying) return;
    this.retrying = true;
    try {
      for (const taskId of [...this.owed.keys()]) await this.retryOwedOf(taskId);
    } finally {
      this.retrying = false;
    }
  }

  /** Runs the ticket's owed flows now, unless owed flows are running already: one at a time. */
  async retryOwedFlowsOf(taskId: number): Promise<void> {
    if (this.retrying) return;
    this.retrying = true;
    try {
      await this.retryOwedOf(taskId);
    } finally {
      this.retrying = false;
    }
  }

  /** Whether a flow of the run in `conversation`, its finish, take-up or look, is owed for the ticket. */
  owesRun(taskId: number, conversation: string): boolean {
    return this.owes(taskId, (name) => name.split(' ').includes(conversation));
  }

  /** The ticket's owed flows one after the other, until one is refused again: the rest wait behind
   * it. One that went behind the flows it waits for lets them run now. */
  private async retryOwedOf(taskId: number): Promise<void> {
    const flows = this.owed.get(taskId) ?? [];
    for (let flow = flows[0]; flow; flow = flows[0]) {
      this.redoing = flow;
      await flow.redo().catch(() => {});
      this.redoing = null;
      if (flows[0] === flow) flows.shift();
      else if (flows[0]?.name === flow.name) return;
    }
    this.owed.delete(taskId);
  }

  private savingWorks(): void {
    if (this.refusedBanner !== null) this.world().clearBanner(this.refusedBanner);
    this.refusedBanner = null;
    if (this.owed.size > 0) void this.retryOwed();
  }

  private toastIfWaiting(counts: FlushCounts, taskId: number, label: string): void {
    if (counts.waiting > 0) {
      this.set.toast({ kind: 'info', title: "Can't reach Brindlewick", body: `The ${label} will be written when it's back.`, taskId });
    }
  }

  /** A toast, unless `toast` is false, and the system notification the settings allow. */
  async notify(kind: string, title: string, body: string, taskId?: number, toast = true): Promise<void> {
    if (toast) this.set.toast({ kind, title, body, ...(taskId === undefined ? {} : { taskId }) });
    const setting = notifySetting[kind] ?? 'notify_failed';
    if (this.world().settings?.[setting] === false) return;
    try {
      let allowed = await notificationsAllowed();
      if (!allowed) allowed = (await askNotificationPermission()) === 'granted';
      if (allowed) showNotification({ title, body });
    } catch {
      // The toast alone shows.
    }
  }

  /** The notifications and gates of a transition; a finish goes to the given flow. The run's open
   * transcript already says what its toast would, and the toast would lie over it. */
  runEffects(session: WorkSession, effects: readonly Effect[], hooks: { gate: (gates: unknown) => void; finish: (turn: number) => void }): void {
    const toast = this.world().transcriptTask !== session.task_id;
    for (const effect of effects) {
      if (effect.type === 'notify') void this.notify(effect.kind, effect.title, effect.body, session.task_id, toast);
      else if (effect.type === 'gate') hooks.gate(effect.gates);
      else hooks.finish(effect.turn);
    }
  }

  async refreshRemote(): Promise<void> {
    let runs: ServerRunRecord[];
    try {
      runs = readRunRecords(await api.work.open());
    } catch (error) {
      this.set.remoteError(errorStatus(error) === 404 ? '' : errorText(error));
      return;
    }
    this.openRuns = runs;
    this.set.remote(runs, this.now());
    this.set.remoteError('');
    // The service answers: what it failed of the turns goes again.
    this.uploader.retryFailed();
    await this.checkServerRuns(runs);
  }

  /** Sessions whose record left the open runs: a run cancelled or failed on the service ends here too. */
  async checkServerRuns(openRuns: readonly { id: unknown }[]): Promise<void> {
    for (const checked of sessionsToCheck(this.sessions, openRuns)) {
      try {
        const records = readRunRecords(await api.work.forTicket(checked.task_id));
        const record = records.find((r) => r.id === ownRecord(checked));
        const current = this.sessionFor(checked.task_id);
        const result = record && current ? applyServerRun(current, record, this.now()) : null;
        if (!result) continue;
        // Saved before TKH is asked, as a cancel from this desk is; TKH hears nothing the store refused.
        if (result.cancel_owed) this.heard.cancelAsked(result.cancel_owed);
        if (await this.saveSession(result)) continue;
        await this.settleCancels([result]);
      } catch {
        // The next session is checked all the same.
      }
    }
  }

  async loadCatalog(window?: string): Promise<Catalog | null> {
    try {
      const catalog = await this.tkhClient.request<Catalog>('agent.catalog', window === undefined ? {} : { w: window });
      this.set.catalog(catalog);
      return catalog;
    } catch {
      return null;
    }
  }

  /** TKH's projects when it is connected, else its recent ones; those with a path. */
  private async tkhProjects(): Promise<{ name: string; path: string }[]> {
    const listed: TkhProject[] | { name: string; path: string }[] =
      this.tkh?.status === 'connected'
        ? await settled(listProjects(this.tkhClient), [])
        : await settled(api.tkhRecentProjects(), []);
    return (Array.isArray(listed) ? listed : [])
      .filter((p) => typeof p?.path === 'string' && p.path !== '')
      .map((p) => ({ name: typeof p.name === 'string' ? p.name : '', path: p.path }));
  }

  /** The folders this desk offers; also kept as the last list built. */
  async deskFolderList(): Promise<DeskFolder[]> {
    const { settings, org, projects } = this.world();
    const tkh = await this.tkhProjects();
    const nestedLists = await Promise.all(tkh.map((p) => settled(api.folderCheckouts(p.path), [])));
    const nested = nestedLists.flat().filter((p): p is string => typeof p === 'string');
    const codebases = codebasesOf(settings);
    const remembered = org ? Object.entries(codebases).filter(([key]) => key.startsWith(`${org}/`)).flatMap(([, paths]) => paths) : [];
    const paths = [...new Set([...remembered, ...tkh.map((p) => p.path), ...nested].map((p) => p.trim()))];
    const remotes = new Map<string, string | null>();
    await Promise.all(
      paths.map(async (path) => {
        try {
          remotes.set(path, (await api.folderRemote(path)).normalized);
        } catch {
          // A folder whose remote cannot be read is not offered.
        }
      }),
    );
    const list = deskFolders({
      org,
      codebases,
      tkh,
      nested,
      projects: projects.map((p) => ({ id: p.id, name: p.name })),
      remotes,
    });
    this.lastFolders = list;
    return list;
  }

  async announceFolders(): Promise<void> {
    let folders: DeskFolder[];
    try {
      folders = await this.deskFolderList();
    } catch {
      return;
    }
    await settled(api.desks.setFolders(folders), null);
  }
}
