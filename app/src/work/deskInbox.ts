// Work requests and run messages that reach this desk through the service's change feed: the
// desk decides whether to act, starts the ticket or delivers the message into the run's
// conversation, tells the service what became of it, and keeps its local records. Also the
// desk's own follow-up to a run.
//
// Mounting (never on a phone): the work provider makes one inbox for its life,
//   const inbox = createDeskInbox({ ...engineDeps(engine), settings: () => settingsRef.current, meId: ..., ... });
// keeps `requests` in its state from inbox.requests() and the onRequests callback, calls
// inbox.take(store.feed.events) whenever the store's feed counter or the signed-in person
// changes, calls inbox.catchUp() whenever TKH's status or the signed-in person changes (it runs
// once, the first time TKH is connected and someone is signed in), offers inbox.followUp
// as `followUp`, and has the engine send the follow-ups the sessions store with
// inbox.settleFollowUps.
import { api, type Settings } from '../api';
import { errorStatus, errorText } from '../errors';
import { firstChars } from '../lib';
import { ticketKey, type Ticket } from '../tickets';
import {
  hasFolderPath,
  isTkhError,
  sleepMs,
  tkhClient,
  tkhStatusText,
  workRequestsKey,
  type DeskFolder,
  type HookStatus,
} from '../tkh';
import { followUpMessage } from './brief';
import type { FollowUpResult, SeenRequest, StartOptions, StartResult } from './context';
import type { ConversationRecords } from './conversation';
import type { WorkEngine } from './engine';
import { decideFollowUp, followUpSeen, turnsHeld, type FollowUpTry } from './followUpOwed';
import {
  addMessageAnswer,
  isEndedConversation,
  messageableSessions,
  messageAnswersKey,
  messageDecision,
  messageFromRecord,
  messagePromptKey,
  messageRefusalText,
  parseWorkMessage,
  queuedMessages,
  readMessageAnswers,
  type MessageAnswer,
  type MessageState,
  type ServiceMessage,
  type WorkMessage,
} from './messages';
import { storedText, storeList, textOrEmpty } from './records';
import {
  addSeenRequest,
  isSharedRequest,
  isToldReason,
  parseWorkRequest,
  readSeenRequests,
  requestDecision,
  requestRefusalText,
  requestRunChoice,
  requestSkipTexts,
  type FeedEvent,
  type WorkRequest,
} from './requests';
import { isEnded, ownRecord } from './runs';
import { finishedTurn, isoAt, recordOf, resumedSession, sessionOfTicket, type ConversationRow, type FollowUpOwed, type WorkSession } from './sessions';
import { findConversation, startWork } from './start';
import type { Toast } from './toasts';
import { keptTurnsOf, type TurnSource } from './turns';
import type { TurnUploader } from './turnUploader';
import { saysConversationGone } from './turnWrites';

/** Where a run's conversation is now, as the start flow's findConversation gives it. */
export interface FoundConversation {
  w: string;
  row: ConversationRow | null;
  reopened: boolean;
}

export interface DeskInboxDeps {
  settings: () => Settings | undefined;
  /** The signed-in person's id; null when nobody is signed in. */
  meId: () => number | null;
  /** The provider's current sessions, as saved so far. */
  sessions: () => readonly WorkSession[];
  /** TKH's connection status as the provider last saw it. */
  tkhStatus: () => string | null | undefined;
  connectTkh: () => Promise<HookStatus>;
  startWork: (t: Ticket, options: StartOptions) => Promise<StartResult>;
  /** Saves what is made of the session the store holds once it answered the saves before it, with
   * what it does to the stored follow-up; gives the store's reason when it refused it. */
  saveOnStore: WorkEngine['saveOnStore'];
  findConversation: (session: WorkSession) => Promise<FoundConversation>;
  /** Runs the step after the conversation's steps under way or queued. */
  inTurn: WorkEngine['inTurn'];
  /** How far each conversation was heard on this connection. */
  heard: Pick<ConversationRecords, 'of' | 'current'>;
  /** TKH's latest row of the conversation. */
  row: (conversation: string) => ConversationRow | undefined;
  /** Reads the conversation's turns from TKH into what was heard of it. */
  readConversation: (w: string, conversation: string) => Promise<unknown>;
  /** The folders this desk offers; the last list built when building them fails. */
  deskFolders: () => Promise<readonly DeskFolder[]>;
  /** The branch the start flow remembered for the conversation. */
  branchFor: (conversation: string) => string | null | undefined;
  /** A person's name as the store knows it. */
  personName: (id: number) => string | undefined;
  toast: (t: Omit<Toast, 'id'>) => number;
  notify: (kind: string, title: string, body: string, taskId: number) => void;
  /** The turn uploader, told where the next person turn of a conversation comes from. */
  sources: Pick<TurnUploader, 'queueSource' | 'dropSource'>;
  /** Receives the record of requests whenever it changed. */
  onRequests: (requests: readonly SeenRequest[]) => void;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export interface DeskInbox {
  /** The record of work requests this desk saw, newest first. */
  requests: () => readonly SeenRequest[];
  /** Looks at each event of a feed batch as a work request and as a run message. */
  take: (events: readonly FeedEvent[]) => void;
  /** Once in the page's life, with TKH connected and someone signed in: answers owed and messages queued. */
  catchUp: () => Promise<void>;
  handleWorkRequest: (request: WorkRequest) => Promise<void>;
  tellRequestState: (request: WorkRequest, state: string, reason?: string) => Promise<void>;
  considerMessage: (message: WorkMessage) => void;
  deliverMessage: (message: WorkMessage, session: WorkSession) => Promise<void>;
  tellMessageState: (answer: MessageAnswer) => Promise<void>;
  followUp: (session: WorkSession, text: string) => Promise<FollowUpResult>;
  /** Sends the follow-ups the sessions store, each until TKH took it. */
  settleFollowUps: () => Promise<void>;
  /** TKH told or gave turns of the conversation: a stored follow-up among them is stored done. */
  settleFollowUpsHeard: (conversation: string) => void;
}

/** What the inbox takes of the work engine: its sessions, saves and steps, and its look at TKH. */
export function engineDeps(engine: WorkEngine): Omit<DeskInboxDeps, 'settings' | 'meId' | 'personName' | 'toast' | 'notify' | 'onRequests' | 'now' | 'sleep'> {
  return {
    sessions: () => engine.sessions,
    tkhStatus: () => engine.tkh?.status,
    connectTkh: () => engine.tkhClient.connect().then((s) => engine.setTkh(s)),
    startWork: (t, options) => startWork(engine, t, options),
    saveOnStore: (session, make, writes) => engine.saveOnStore(session, make, writes),
    findConversation: (session) => findConversation(engine, session),
    inTurn: (conversation, step) => engine.inTurn(conversation, step),
    heard: engine.heard,
    row: (conversation) => engine.heard.rowHere(conversation),
    readConversation: (w, conversation) => engine.readConversation(w, conversation),
    deskFolders: () => engine.deskFolderList().catch(() => engine.lastFolders),
    branchFor: (conversation) => engine.branches.get(conversation),
    sources: engine.uploader,
  };
}

const requestRetryMs = 3000;
const followUpMootText = 'The run was cancelled or replaced before TKH took your words.';
const maxReasonChars = 500;

function isClientRefusal(error: unknown): boolean {
  const status = errorStatus(error);
  return status >= 400 && status <= 499;
}

/** The words of a failure: TKH's own message, else the service's sentence. */
function failureText(error: unknown): string {
  return isTkhError(error) ? error.message : errorText(error);
}

function needsNewConversation(session: WorkSession, found: FoundConversation): boolean {
  return !session.conversation || !found.row || isEndedConversation(found.row.status);
}

function agentOf(session: WorkSession): Pick<StartOptions, 'agentId'> {
  return session.agent ? { agentId: session.agent } : {};
}

/** TKH may have taken a prompt that failed so: its answer was lost, not a refusal. */
function mayHaveReached(error: unknown): boolean {
  return isTkhError(error) && (error.kind === 'timeout' || error.kind === 'disconnected');
}

/** How the press of a follow-up ends. */
interface Press {
  resolve: (result: FollowUpResult) => void;
  reject: (error: unknown) => void;
}

export function createDeskInbox(deps: DeskInboxDeps): DeskInbox {
  const { now = Date.now, sleep = sleepMs } = deps;
  let requests = readSeenRequests(storedText(workRequestsKey));
  let answers = readMessageAnswers(storedText(messageAnswersKey));
  const handled = new Set(requests.filter((r) => r.outcome !== 'starting').map((r) => r.id));
  const answered = new Set(answers.map((a) => a.id));
  let deliveries: Promise<void> = Promise.resolve();
  let caughtUp = false;
  /** What this page knows of its tries of each stored follow-up, by key, with the connection it learnt it on. */
  const tries = new Map<string, { tried: FollowUpTry; connection: number }>();
  /** Those waiting for a stored follow-up to be done, by key. */
  const presses = new Map<string, Press[]>();

  const setting = (name: string) => deps.settings()?.[name];
  const deskLabel = () => textOrEmpty(setting('desk_label'));
  const deskName = () => deskLabel() || 'This desk';

  function remember(entry: SeenRequest): void {
    requests = addSeenRequest(requests, entry);
    storeList(workRequestsKey, requests);
    deps.onRequests(requests);
  }

  function rememberAnswer(answer: MessageAnswer): void {
    answers = addMessageAnswer(answers, answer);
    storeList(messageAnswersKey, answers);
  }

  /** Deliveries and refusals run one after the other; a failed one does not stop the next. */
  function enqueue(task: () => Promise<void>): void {
    deliveries = deliveries.then(task).catch(() => {});
  }

  async function connectedStatus(): Promise<string | null | undefined> {
    if (deps.tkhStatus() === 'connected') return 'connected';
    try {
      return (await deps.connectTkh()).status;
    } catch {
      return deps.tkhStatus();
    }
  }

  const currentSession = (session: WorkSession) => sessionOfTicket(deps.sessions(), session.task_id) ?? session;
  /** The run taken up again once its prompt went out, from the session as it stands then: what
   * TKH's events saved while the prompt went out is kept. Gives the store's reason when it
   * refused the save. */
  const saveResumed = async (prompted: WorkSession, w: string, answered: FollowUpOwed | null = null): Promise<string | null> => {
    // The follow-up TKH answered is owed no more, in the same save.
    const followUp = answered ? { ends: answered.key } : undefined;
    const resumed = (current: WorkSession): WorkSession | null => {
      // TKH's events followed the run it took up to its next outcome before TKH answered: it stays
      // finished. A Cancel clicked since the follow-up was pressed stands.
      const cancelledSince = answered !== null && current.status === 'cancelled';
      // A start replaced the run since: the words went to a conversation that is no run's now.
      if (current.idem_key !== prompted.idem_key) return null;
      if (cancelledSince || (isEnded(current) && (finishedTurn(current) ?? -1) > (finishedTurn(prompted) ?? -1))) {
        return answered && current.follow_up_owed?.key === answered.key ? current : null;
      }
      return resumedSession({ ...current, window: w }, prompted.conversation, now());
    };
    if (!resumed(currentSession(prompted))) return null;
    return deps.saveOnStore(prompted, (held) => resumed(held) ?? held, { followUp });
  };

  /** Sends a person's words into the conversation, its turn's source queued for the upload. */
  async function prompt(session: WorkSession, w: string, source: TurnSource, text: string, key: string): Promise<void> {
    deps.sources.queueSource(session.conversation, source);
    try {
      await tkhClient.request('agent.prompt', { w, conversation: session.conversation, text, key });
    } catch (error) {
      deps.sources.dropSource(session.conversation, source);
      throw error;
    }
  }

  async function tellRequestState(request: WorkRequest, state: string, reason = ''): Promise<void> {
    for (let attempt = 1; ; attempt++) {
      try {
        await api.work.sayRequest(request.task, request.id, state, reason);
        return;
      } catch (error) {
        if (attempt === 2 || isClientRefusal(error)) return;
        await sleep(requestRetryMs);
      }
    }
  }

  async function requestState(request: WorkRequest): Promise<string | null> {
    try {
      const reply = (await api.work.requestState(request.task, request.id)) as { state?: unknown } | null;
      return typeof reply?.state === 'string' ? reply.state : null;
    } catch {
      return null;
    }
  }

  function firstEntry(request: WorkRequest): SeenRequest {
    return {
      id: request.id,
      task: request.task,
      key: `#${request.task}`,
      title: '',
      desk: request.desk,
      agent: request.agent,
      at: request.at ?? '',
      seen_at: isoAt(now()),
      outcome: 'starting',
      why: null,
    };
  }

  function askerWords(request: WorkRequest): string {
    if (!isSharedRequest(request, deps.meId())) return 'from your phone';
    return `by ${request.requester?.name || request.requester?.email || 'someone in the organization'}`;
  }

  async function offeredFolders(): Promise<readonly DeskFolder[]> {
    try {
      return await deps.deskFolders();
    } catch {
      return [];
    }
  }

  async function startRequested(request: WorkRequest, ticket: Ticket, desk: string): Promise<StartResult> {
    if (request.folder && !hasFolderPath(await offeredFolders(), request.folder)) {
      return { ok: false, why: `the folder asked for (${request.folder}) is not one ${desk} offers. Refresh desks and choose again.` };
    }
    return deps.startWork(ticket, {
      unattended: true,
      ...(request.agent ? { agentId: request.agent } : {}),
      choice: requestRunChoice(request),
      ...(request.folder ? { folder: request.folder } : {}),
      proceed: async () => (await requestState(request)) !== 'cancelled',
      fromRequest: { id: request.id, requester: request.requester },
    });
  }

  async function handleWorkRequest(request: WorkRequest): Promise<void> {
    const desk = deskName();
    let entry = firstEntry(request);
    const record = (fields: Partial<SeenRequest>) => {
      entry = { ...entry, ...fields };
      remember(entry);
    };
    const state = await requestState(request);
    if (state !== null && state !== 'asked' && state !== 'seen') {
      record({ outcome: 'skipped', why: state === 'cancelled' ? 'withdrawn from the phone' : `already ${state}` });
      return;
    }
    record({});
    void tellRequestState(request, 'seen');
    let ticket: Ticket;
    try {
      ticket = await api.ticket(request.task);
    } catch (error) {
      const why = `${desk} could not read the ticket (${errorText(error)}). Check that it is signed in to this organization, then ask again.`;
      record({ outcome: 'failed', why });
      void tellRequestState(request, 'failed', why);
      return;
    }
    record({ key: ticketKey(ticket), title: ticket.title ?? '' });
    const asker = askerWords(request);
    deps.toast({ kind: 'info', title: `${entry.key} asked ${asker}`, body: `Starting it on ${desk}…`, taskId: request.task });
    const result = await startRequested(request, ticket, desk);
    if (result.ok) {
      record({ outcome: 'started' });
      void tellRequestState(request, 'started');
      return;
    }
    const why = result.why ?? '';
    record({ outcome: 'failed', why });
    deps.notify('failed', `${entry.key} was not started`, `Asked ${asker}: ${why}`, request.task);
    void tellRequestState(request, 'failed', why);
  }

  function considerRequest(request: WorkRequest): void {
    const decision = requestDecision(request, {
      desk: deskLabel(),
      accepts: setting('accept_work_requests') === true,
      shared: setting('share_desk_with_org') === true,
      meId: deps.meId(),
      now: now(),
      seen: handled,
    });
    if (decision.act) {
      handled.add(request.id);
      void handleWorkRequest(request);
      return;
    }
    if (decision.why === 'seen' || decision.why === 'signed-out') return;
    handled.add(request.id);
    if (!isToldReason(decision.why)) return;
    remember({ ...firstEntry(request), outcome: 'skipped', why: requestSkipTexts[decision.why] });
    const text = requestRefusalText(decision.why, deskLabel() || request.desk);
    if (text) void tellRequestState(request, 'failed', text);
  }

  const answerOf = (message: WorkMessage, state: MessageState, reason = ''): MessageAnswer => ({
    id: message.id,
    work: message.work,
    state,
    reason: firstChars(reason, maxReasonChars),
    told: false,
    at: isoAt(now()),
  });

  async function tellMessageState(answer: MessageAnswer): Promise<void> {
    rememberAnswer(answer);
    try {
      await api.work.answerMessage(answer.work, answer.id, answer.state, answer.reason);
      rememberAnswer({ ...answer, told: true });
    } catch (error) {
      // The service will not take an answer it refused; anything else is told again by a catch-up.
      if (isClientRefusal(error)) rememberAnswer({ ...answer, told: true });
    }
  }

  function considerMessage(message: WorkMessage): void {
    const decision = messageDecision(message, {
      desk: deskLabel(),
      accepts: setting('accept_work_requests') === true,
      shared: setting('share_desk_with_org') === true,
      meId: deps.meId(),
      seen: answered,
      sessions: deps.sessions(),
    });
    if (decision.act) {
      answered.add(message.id);
      enqueue(() => deliverMessage(message, decision.session));
      return;
    }
    if (decision.why === 'seen' || decision.why === 'signed-out') return;
    answered.add(message.id);
    const text = messageRefusalText(decision.why, deskName());
    if (text) enqueue(() => tellMessageState(answerOf(message, 'refused', text)));
  }

  /** Who sent the message, in the words of a toast; a message naming nobody is from someone else. */
  function senderOf(message: WorkMessage, session: WorkSession): string {
    if (message.by === null) return 'someone in your organization';
    if (message.by === deps.meId()) return 'your phone';
    const requester = session.requester?.id === message.by ? session.requester : null;
    return deps.personName(message.by) || requester?.name || requester?.email || 'someone in your organization';
  }

  async function answeredElsewhere(message: WorkMessage): Promise<boolean> {
    try {
      const listed = (await api.work.messages(message.work)) as ServiceMessage[];
      const found = listed.find((m) => m.id === message.id);
      return !!found && found.state !== 'queued';
    } catch {
      return false;
    }
  }

  async function deliverMessage(message: WorkMessage, session: WorkSession): Promise<void> {
    const desk = deskName();
    const sender = senderOf(message, session);
    const tell = (state: MessageState, reason = '') => tellMessageState(answerOf(message, state, reason));
    const toastFor = (title: string, body: string) => deps.toast({ kind: 'info', title, body, taskId: session.task_id });
    if (await answeredElsewhere(message)) return;
    try {
      const status = await connectedStatus();
      if (status !== 'connected') {
        await tell('refused', `TKH is not available on ${desk}: ${tkhStatusText(status)}`);
        return;
      }
      const current = currentSession(session);
      const found = await deps.findConversation(current);
      if (needsNewConversation(current, found)) {
        const ticket = await api.ticket(current.task_id);
        const started = await deps.startWork(ticket, {
          unattended: true,
          folder: current.window_path,
          ...agentOf(current),
          request: { from: 'phone', text: message.text },
          replaces: true,
        });
        if (!started.ok) {
          throw new Error(
            `The run's conversation was no longer open in TKH on ${desk}, and a new one could not be started: ${started.why ?? ''}`,
          );
        }
        await tell('delivered');
        toastFor(`${current.key}: a message from ${sender}`, `The old conversation was gone, so ${desk} started a new one with it.`);
        return;
      }
      const text = followUpMessage({
        key: current.key,
        title: current.title,
        branch: deps.branchFor(current.conversation) ?? null,
        from: 'phone',
        text: message.text,
      });
      await prompt(current, found.w, { source: 'phone', message: message.id }, text, messagePromptKey(message.id));
      await saveResumed(current, found.w);
      await tell('delivered');
      const what = found.reopened ? 'Reopened its conversation and sent' : 'Sent';
      toastFor(`${current.key}: a message from ${sender}`, `${what} it to ${current.agent_name || 'the agent'} on ${desk}.`);
    } catch (error) {
      const why = failureText(error);
      await tell('refused', why);
      toastFor(`${session.key}: a message from ${sender} was not delivered`, why);
    }
  }

  async function followUp(session: WorkSession, words: string): Promise<FollowUpResult> {
    try {
      return await sendFollowUp(session, words);
    } catch (error) {
      throw error instanceof Error ? error : new Error(failureText(error), { cause: error });
    }
  }

  /** The person's follow-up, stored with the session before it goes to TKH, after the ticket's
   * earlier one is done; done when TKH took it, failed when TKH surely did not. */
  async function sendFollowUp(session: WorkSession, words: string): Promise<FollowUpResult> {
    if (words.trim() === '') return 'sent';
    const earlier = currentSession(session).follow_up_owed;
    if (earlier) {
      // The earlier one goes to TKH first: while TKH is away this one fails at once.
      const away = await tkhAway();
      if (away) throw away;
      await untilDone(earlier.key).catch(() => {});
    }
    const current = currentSession(session);
    const text = followUpMessage({
      key: current.key,
      title: current.title,
      branch: deps.branchFor(current.conversation) ?? null,
      from: 'desk',
      text: words,
    });
    const since = turnsHeld(current, deps.heard.of(current.conversation));
    const owed: FollowUpOwed = { words, text, key: `krv-desk-${current.task_id}-${now()}`, conversation: current.conversation, since };
    // The press sends it: the engine's other paths leave it alone meanwhile.
    tryAs(owed.key, 'out');
    const refused = await deps.saveOnStore(current, (held) => held, { followUp: { stores: owed } });
    if (typeof refused === 'string') {
      tries.delete(owed.key);
      throw new Error(refused);
    }
    const done = untilDone(owed.key);
    // Stored before TKH is connected, so that a quit meanwhile leaves it owed.
    const away = await tkhAway();
    if (away) {
      // In the conversation's turn, so that it is taken off the run as the steps under way leave it.
      await deps.inTurn(current.conversation, () => notSent(current, owed, 'unsent', away));
      return done;
    }
    tryAs(owed.key, 'unsent');
    void settleFollowUp(current.task_id);
    return done;
  }

  /** Why TKH cannot take words now, once asked to connect; null when it is connected. */
  async function tkhAway(): Promise<Error | null> {
    const status = await connectedStatus();
    return status === 'connected' ? null : new Error(`TKH is not available: ${tkhStatusText(status)}`);
  }

  function untilDone(key: string): Promise<FollowUpResult> {
    return new Promise((resolve, reject) => presses.set(key, [...(presses.get(key) ?? []), { resolve, reject }]));
  }

  function tryAs(key: string, tried: FollowUpTry): void {
    // A read is of the connection its try began on, also when TKH came back meanwhile.
    const began = tries.get(key);
    tries.set(key, { tried, connection: tried === 'read' && began?.tried === 'out' ? began.connection : deps.heard.current });
  }

  /** What this page knows of the follow-up: one stored before it may have reached TKH, and a
   * read on an earlier connection says nothing of this one. */
  function triedOf(key: string): FollowUpTry {
    const known = tries.get(key);
    if (!known) return 'unsure';
    return known.tried === 'read' && known.connection !== deps.heard.current ? 'unsure' : known.tried;
  }

  function followUpEnded(key: string, end: (press: Press) => void): void {
    tries.delete(key);
    for (const press of presses.get(key) ?? []) end(press);
    presses.delete(key);
  }

  async function settleFollowUps(): Promise<void> {
    endTakenOff();
    const owing = deps.sessions().filter((s) => s.follow_up_owed);
    await Promise.all(owing.map((s) => settleFollowUp(s.task_id).catch(() => {})));
  }

  /** Stored done at once, not at the next settling: a quit before that would leave the follow-up
   * owed, and once TKH no longer knows the conversation only the run's record could say it was
   * taken, which holds its turn only when the service took it meanwhile. */
  function settleFollowUpsHeard(conversation: string): void {
    for (const session of deps.sessions()) {
      const owed = session.follow_up_owed;
      if (owed?.conversation === conversation && followUpSeen(owed, deps.heard.of(conversation))) void settleFollowUp(session.task_id).catch(() => {});
    }
  }

  /** A press waits no more on a follow-up that a save not its own took off the run, as a start
   * that replaced the run does; its own steps are under way ("out") while they end it. */
  function endTakenOff(): void {
    const stored = new Set(deps.sessions().map((s) => s.follow_up_owed?.key));
    const moot = new Error(followUpMootText);
    for (const key of [...presses.keys()]) {
      if (!stored.has(key) && triedOf(key) !== 'out') followUpEnded(key, (press) => press.reject(moot));
    }
  }

  /** The ticket's stored follow-up, decided and done: stored done, also while TKH is away, or,
   * with TKH connected, its conversation read or its prompt sent. A failure waits for the next
   * connection or timer. */
  async function settleFollowUp(taskId: number): Promise<void> {
    const session = sessionOfTicket(deps.sessions(), taskId);
    const owed = session?.follow_up_owed;
    if (!session || !owed) return;
    const decided = decideFollowUp(session, deps.heard.of(owed.conversation), deps.row(owed.conversation), triedOf(owed.key));
    if (decided.step === 'done' || decided.step === 'moot') {
      const before = triedOf(owed.key);
      tryAs(owed.key, 'out');
      // Refused, it waits as stored for the next try.
      if (typeof (await deps.saveOnStore(decided.session, (held) => held, { followUp: { ends: owed.key } })) === 'string') return tryAs(owed.key, before);
      const moot = new Error(followUpMootText);
      followUpEnded(owed.key, (press) => (decided.step === 'done' ? press.resolve('sent') : press.reject(moot)));
      return;
    }
    // Only storing it needs no TKH.
    if (deps.tkhStatus() !== 'connected') return;
    if (decided.step === 'read') {
      await inConversation(session, owed, async (_, found) => {
        const read = await deps.readConversation(found.w, owed.conversation).then(
          () => true,
          () => false,
        );
        tryAs(owed.key, read ? 'read' : 'unsure');
        if (read) await settleFollowUp(taskId);
      });
    } else if (decided.step === 'prompt') {
      await inConversation(session, owed, (current, found, before) => promptOwed(current, found, owed, before));
    }
  }

  /** Does `use` with the stored follow-up's conversation as TKH holds it, reopened when TKH closed
   * it; starts a new conversation with its words when that one is gone and TKH has not got them.
   * One that may have reached TKH is looked for first: a list TKH did not answer looks like a
   * conversation gone, so only a read decides that. */
  async function inConversation(
    session: WorkSession,
    owed: FollowUpOwed,
    use: (current: WorkSession, found: FoundConversation, before: FollowUpTry) => Promise<void>,
  ): Promise<void> {
    const before = triedOf(owed.key);
    tryAs(owed.key, 'out');
    let found: FoundConversation;
    try {
      found = await deps.findConversation(session);
    } catch (error) {
      return notSent(session, owed, before, error);
    }
    const current = currentSession(session);
    // Decided again on the run as it stands now: a Cancel clicked, or a start, while TKH was asked
    // leaves the words unsent.
    if (!stillOwed(current, owed, before)) {
      tryAs(owed.key, before);
      return settleFollowUp(current.task_id);
    }
    if (needsNewConversation(current, found)) {
      // Unsent, it needs no look for itself, but a conversation its lists left out may be one
      // TKH did not answer for, so a read decides that one too.
      const looked = surelyUnsent(owed, before) && (found.row || !current.conversation) ? 'gone' : await lookedFor(found, owed, current, before);
      if (looked === 'gone') return restartWith(current, owed, before);
      tryAs(owed.key, looked === 'seen' ? 'read' : looked === 'taken' ? 'taken' : before);
      if (looked !== 'as-was') await settleFollowUp(current.task_id);
      return;
    }
    return use(current, found, before);
  }

  /** TKH has surely not got the follow-up: not sent yet, or owed a start that failed before TKH
   * started an agent with its brief. */
  function surelyUnsent(owed: FollowUpOwed, tried: FollowUpTry): boolean {
    return tried === 'unsent' || !owed.conversation;
  }

  /** The run still holds the follow-up, and owes TKH its words or a look for them. */
  function stillOwed(current: WorkSession, owed: FollowUpOwed, tried: FollowUpTry): boolean {
    if (current.follow_up_owed?.key !== owed.key) return false;
    const { step } = decideFollowUp(current, deps.heard.of(owed.conversation), deps.row(owed.conversation), tried);
    return step !== 'done' && step !== 'moot';
  }

  /** Sends the stored follow-up into its conversation: done once TKH answered, owed still when
   * TKH may have taken it. */
  async function promptOwed(current: WorkSession, found: FoundConversation, owed: FollowUpOwed, before: FollowUpTry): Promise<void> {
    try {
      await prompt(current, found.w, { source: 'desk' }, owed.text, owed.key);
    } catch (error) {
      if (!mayHaveReached(error)) return notSent(current, owed, before, error);
      tryAs(owed.key, 'unsure');
      return settleFollowUp(current.task_id);
    }
    const refused = await saveResumed(current, found.w, owed);
    followUpEnded(owed.key, (press) => press.resolve(found.reopened ? 'reopened' : 'sent'));
    // The store still holds it owed: it is stored done at the next settling, not sent again.
    if (typeof refused === 'string') tryAs(owed.key, 'taken');
  }

  /** The follow-up looked for in a conversation its lists gave as gone: seen there; gone, as TKH
   * no longer knows it, or holds it ended without it; taken, when one that may have reached TKH
   * is on the run's record though its conversation went; or as it was, when TKH or the service
   * did not answer, or TKH holds it open after all. */
  async function lookedFor(found: FoundConversation, owed: FollowUpOwed, current: WorkSession, before: FollowUpTry): Promise<'seen' | 'gone' | 'taken' | 'as-was'> {
    const looked = await lookedForInTkh(found, owed);
    return looked === 'gone' && before !== 'unsent' ? onRecord(current, owed) : looked;
  }

  async function lookedForInTkh(found: FoundConversation, owed: FollowUpOwed): Promise<'seen' | 'gone' | 'as-was'> {
    const read = await deps.readConversation(found.w, owed.conversation).then(
      () => 'read' as const,
      (error: unknown) => (isTkhError(error) && error.kind === 'unknown' ? ('gone' as const) : ('as-was' as const)),
    );
    if (read !== 'read') return read;
    if (followUpSeen(owed, deps.heard.of(owed.conversation))) return 'seen';
    if (found.row) return 'gone';
    // The turns heard whole on this connection serve with no call, so they say nothing of
    // whether TKH still knows the conversation: its export does.
    return (await tkhKnows(found.w, owed.conversation)) ? 'as-was' : 'gone';
  }

  /** A follow-up TKH may have taken before its conversation went: its turn, uploaded as TKH told
   * it, is on the run's record ("taken"); not there, it is gone with the conversation. */
  async function onRecord(current: WorkSession, owed: FollowUpOwed): Promise<'taken' | 'gone' | 'as-was'> {
    const record = recordOf(current, owed.conversation);
    if (record === null) return 'gone';
    try {
      const turns = keptTurnsOf(await api.work.turns(record));
      return turns.some((t) => t.role === 'user' && t.index >= owed.since && t.text === owed.text) ? 'taken' : 'gone';
    } catch {
      return 'as-was';
    }
  }

  /** TKH still knows the conversation, or did not say it no longer does. */
  async function tkhKnows(w: string, conversation: string): Promise<boolean> {
    try {
      await tkhClient.request('agent.export', { w, conversation, turn: 0 });
      return true;
    } catch (error) {
      return !saysConversationGone(error);
    }
  }

  async function restartWith(current: WorkSession, owed: FollowUpOwed, before: FollowUpTry): Promise<void> {
    try {
      const ticket = await api.ticket(current.task_id);
      const started = await deps.startWork(ticket, {
        folder: current.window_path,
        ...agentOf(current),
        request: { from: 'desk', text: owed.words },
        followUp: owed,
        replaces: true,
      });
      if (!started.ok) throw new Error(`A new conversation could not be started: ${started.why ?? ''}`);
    } catch (error) {
      return notSent(current, owed, before, error);
    }
    // The start replaced the run, and its follow-up with it.
    followUpEnded(owed.key, (press) => press.resolve('restarted'));
  }

  /** A try of the follow-up failed: when TKH surely has not got it, a press waiting for it fails
   * with why, and it is owed no more; else, or with none waiting, it stays owed for the next try. */
  async function notSent(session: WorkSession, owed: FollowUpOwed, before: FollowUpTry, error: unknown): Promise<void> {
    if (!presses.has(owed.key) || before === 'unsure') {
      tryAs(owed.key, before);
      return;
    }
    const current = currentSession(session);
    // Dropped from the run the store holds: a finish still out may yet be refused.
    if (current.follow_up_owed?.key === owed.key) await deps.saveOnStore(current, (held) => held, { followUp: { ends: owed.key } });
    followUpEnded(owed.key, (press) => press.reject(error));
  }

  async function catchUp(): Promise<void> {
    if (caughtUp || deps.meId() === null || deps.tkhStatus() !== 'connected') return;
    caughtUp = true;
    const owed = answers.filter((a) => !a.told);
    for (const answer of owed) enqueue(() => tellMessageState(answer));
    const owedIds = new Set(owed.map((a) => a.id));
    for (const session of messageableSessions(deps.sessions(), now())) {
      const record = ownRecord(session);
      if (record === null) continue;
      let listed: ServiceMessage[];
      try {
        listed = (await api.work.messages(record)) as ServiceMessage[];
      } catch {
        continue;
      }
      for (const record of queuedMessages(listed, deskLabel())) {
        const message = messageFromRecord(record);
        if (!message) continue;
        const stored = answers.find((a) => a.id === message.id);
        if (!stored) considerMessage(message);
        else if (!owedIds.has(stored.id)) enqueue(() => tellMessageState(stored));
      }
    }
  }

  function take(events: readonly FeedEvent[]): void {
    for (const event of events) {
      const request = parseWorkRequest(event);
      if (request) considerRequest(request);
      const message = parseWorkMessage(event);
      if (message) considerMessage(message);
    }
  }

  return {
    requests: () => requests,
    take,
    catchUp,
    handleWorkRequest,
    tellRequestState,
    considerMessage,
    deliverMessage,
    tellMessageState,
    followUp,
    settleFollowUps,
    settleFollowUpsHeard,
  };
}
