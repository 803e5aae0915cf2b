// The work engine's world in the orders the application really meets. On top of the simulated
// world it plays: each command taking effect when the native side runs it (a quit can fall before
// it, and then it never ran); each TKH event a task of its own, in TKH's order, handed to the
// engine as the application's callback gets it; TKH answering a request apart from the events it
// sends meanwhile, and stopping a cancelled agent in its own time; the work provider's own start
// (TKH's status and the stored sessions asked at once, a reconciliation once connected); and the
// person's gates, closed and deleted conversations, starts, Send box and the 30 s timers. Its rules
// are judged from what the person and TKH did, never from what the engine saved.
import fc from 'fast-check';
import type { WriteRequest } from '../api';
import { inFlightWhy } from '../work/autopilotLoop';
import type { DeskInbox } from '../work/deskInbox';
import { cancelWork, moveOwedStages } from '../work/finish';
import { handleTkhEvent, reconcile, type TkhEvent } from '../work/follow';
import { parseOutcome } from '../work/outcome';
import { isEnded, isLive } from '../work/runs';
import { owedTurnsOf, type OwedTurns, type Turn, type WorkSession } from '../work/sessions';
import { startWork } from '../work/start';
import { isClipped, turnText } from '../work/turns';
import {
  cancelledText,
  compute,
  disconnected,
  endingKinds,
  inOrderOnce,
  never,
  Simulation,
  simSteps,
  simTickets,
  step,
  textTurn,
  ticketId,
  toldTurn,
  tokenOf,
  trace,
  unwrap,
  type Conversation,
  type EndedOutcome,
  type Kind,
  type Outcome,
  type RecordModel,
  type SimCommand,
  type Wire,
} from './workSimulation';
import { connected, engineInbox, flowEngine } from './workEngine';

const reviewStage = 12;
const doneStage = 13;

/** A Cancel the person clicked: on which conversation, when TKH held `at` turns, and whether the
 * store refused to keep it (the person saw that), took it, or never ran the save asked of it
 * before the application quit (the person saw the run go on once it was open again). */
interface Click {
  ticket: number;
  conversation: Conversation;
  at: number;
  moment: number;
  /** Clicked on a start under way, before it took its conversation. */
  onStart: boolean;
  /** How many starts of the ticket the person had made at the click. */
  startsBefore: number;
  generation: number;
  refused: boolean;
  taken: boolean;
  lost: boolean;
}

/** Words typed in a ticket's Send box: they stay the ticket's whichever block draws the box. */
interface Draft {
  text: string;
  token: string;
}

/** Send pressed: on which ticket and when, the words' token, whether the person was shown a
 * failure, whether the store refused to keep it (the person saw that) or kept it, whether a quit
 * came before the send ended, and whether the store kept a start the person clicked after it,
 * which replaced the run the words were for. */
interface Press {
  ticket: number;
  moment: number;
  token: string;
  failed: boolean;
  refused: boolean;
  stored: boolean;
  quitBefore: boolean;
  replaced: boolean;
  /** The ticket's saves the page had asked the store for and the store had not run at the press. */
  savesBefore: StoreSave[];
}

/** A save of a ticket's session the page asked the store for, and whether a quit came before the store ran it. */
interface StoreSave {
  ticket: number;
  lost: boolean;
}

/** Whether the Work section draws the run's Send box. */
function drawsSendBox(session: WorkSession | undefined): boolean {
  if (!session) return false;
  return ['running', 'offline', 'waiting'].includes(session.status) || (session.status === 'done' && !!session.conversation);
}

const personTokens = (text: string) => text.match(/\bP\d+\b/g) ?? [];
/** The tokens of the follow-up the session stores. */
const followUpTokens = (session: WorkSession): string[] => personTokens(session.follow_up_owed?.words ?? '');
const deletedCommentText = 'its conversation was deleted in TKH';
const failureCommentText = 'Work on this ticket did not finish';

export class OrdersSimulation extends Simulation {
  declare inbox: DeskInbox;
  private moments = 0;
  private readonly clicks: Click[] = [];
  /** Clicks on a start under way before TKH made its conversation, until it makes one. */
  private readonly startClicks: Omit<Click, 'conversation' | 'at'>[] = [];
  /** When the person wrote each of their words, by token. */
  private readonly writtenAt = new Map<string, number>();
  /** The clock when the person wrote each of their words, by token. */
  private readonly writtenClock = new Map<string, number>();
  /** When the person wrote in each conversation, as TKH took it. */
  private readonly writes = new Map<Conversation, number[]>();
  private readonly drafts = new Map<number, Draft>();
  private readonly presses: Press[] = [];
  /** The saves the page asked the store for that the store has not run yet. */
  private readonly savesUnrun = new Set<StoreSave>();
  /** Looks, once the schedule ended, at whether a quit came before a send ended. */
  private readonly afterQuit: (() => void)[] = [];
  /** How many times TKH took each of the person's words in a prompt. */
  private readonly prompted = new Map<string, number>();
  /** Starts in the schedule: the ticket, how many conversations it had before, and how many turns
   * each of them held when the person started anew. */
  private readonly starts: { ticket: number; moment: number; conversations: number; turnsAt: Map<Conversation, number> }[] = [];
  /** Conversations a start made that the store refused to keep as the ticket's run, with the
   * person's moment then: the start failed and stops their agent, so they are no run's until the
   * store keeps one after all. */
  private readonly refusedTakes = new Map<Conversation, number>();
  /** How many turns of each conversation the application running could know of, by generation and
   * conversation: told by the events it got, counted by the rows they carried, given by its reads. */
  private readonly appKnows = new Map<string, number>();
  /** How many turns of each conversation the application knew of when it last asked TKH to stop
   * its agent. */
  private readonly stopsAsked = new Map<string, number>();
  /** Turns a stop cut after words of the person's the application did not know of when it asked
   * that stop: they cut what the person asked, which it could not have known. */
  private readonly cutByStop = new Set<Turn>();
  private readonly gated = new Set<Conversation>();
  private readonly closed = new Set<Conversation>();
  private readonly deleted = new Set<Conversation>();
  /** Writes the outbox gave up on after the service refused them for good. */
  private readonly givenUp: { taskId: number; write: WriteRequest }[] = [];
  /** Rules broken while the schedule ran. */
  private readonly broken: string[] = [];
  /** Every event the native side has passed on, TKH's and its word on TKH's connection, heard
   * once the page gets it. */
  private eventTail: Promise<unknown> = Promise.resolve();
  refuseNextList = false;
  refuseNextWrite = false;

  /** The first application: it connects and reads the stored sessions, then two runs start. */
  override async begin(s: fc.Scheduler): Promise<void> {
    this.engine.setTkh(await this.engine.tkhClient.status());
    await this.engine.readSessions();
    await super.begin(s);
  }

  protected override build(): void {
    const generation = this.generation;
    const built = flowEngine(this.clock, undefined, () => {
      if (generation === this.generation && engine.tkh?.status === 'connected') this.renderReconcile();
    });
    const engine = built.engine;
    engine.tkh = null;
    // The provider reconciles once the status it draws turns connected, whichever flow set it: a
    // start or a Send that connects TKH as well as TKH's own event.
    let drawnConnected = false;
    const draw = engine.set.tkh;
    engine.set.tkh = (status) => {
      draw(status);
      const connectedNow = status.status === 'connected';
      if (connectedNow && !drawnConnected && this.s && generation === this.generation) this.renderReconcile();
      drawnConnected = connectedNow;
    };
    this.engine = engine;
    this.inbox = engineInbox(engine, () => this.clock.at);
  }

  // ---- The orders

  /** A command takes effect when the native side runs it, the store's in the order asked; a quit
   * before that loses it. TKH's answer comes back on its own, so events TKH sent meanwhile may
   * come before it; but never before an event the native side passed on before TKH ran the
   * request, TKH's or the connection's end and start: it queues them for the page before it reads
   * the answer, and the page gets them in that order. */
  protected override reply(label: string, answer: () => unknown): Promise<unknown> {
    if (label.startsWith('tkh agent.cancel ')) this.noteStopAsked(label.split(' ')[2]);
    if (!this.s) return super.reply(label, answer);
    const s = this.s;
    const generation = this.generation;
    let toldBefore: Promise<unknown> = Promise.resolve();
    const save: StoreSave | undefined = label.startsWith('work_save ') ? { ticket: Number(label.split(' ')[1]), lost: false } : undefined;
    if (save) this.savesUnrun.add(save);
    let heard = () => {};
    const ran = this.inTurn(label, label.startsWith('work_')).then((): Outcome | Promise<never> => {
      toldBefore = this.eventTail;
      if (save) this.savesUnrun.delete(save);
      if (generation !== this.generation) {
        if (trace) console.log(`${label} never ran: the application quit`);
        this.lostWithQuit(label, generation);
        if (save) save.lost = true;
        return never;
      }
      const outcome = compute(answer);
      if (trace) console.log(`${label}${outcome.ok ? '' : ' refused'}`);
      if (outcome.ok) heard = this.readByApp(label);
      return outcome;
    });
    if (!label.startsWith('tkh ')) return ran.then(unwrap);
    return ran.then((outcome) =>
      toldBefore.then(() => s.schedule(Promise.resolve(), `${label} answered`)).then(() => {
        if (trace) console.log(`${label} answered`);
        if (generation !== this.generation) return never;
        heard();
        return unwrap(outcome);
      }),
    );
  }

  /** A cancel's save, asked before the application quit, that the quit came before: the click is
   * lost with the application, as one the store refused. */
  private lostWithQuit(label: string, generation: number): void {
    const [, taskId, status] = label.split(' ');
    if (!label.startsWith('work_save ') || status !== 'cancelled') return;
    const click = [...this.clicks, ...this.startClicks].find((k) => k.ticket === Number(taskId) && k.generation === generation && !k.taken && this.kept(k));
    if (click) click.lost = true;
  }

  /** A native event for the page: a task of its own, after those sent before it, never awaited
   * by the next; the application that quit hears none. */
  private native(label: string, run: (engine: Simulation['engine']) => void): void {
    const engine = this.engine;
    if (!this.s) return run(engine);
    const s = this.s;
    const generation = this.generation;
    this.eventTail = this.eventTail
      .then(() => s.schedule(Promise.resolve(), label))
      .then(() => {
        if (generation === this.generation) run(engine);
      });
  }

  /** A task of the page itself (a render's effect), lost with the application that quit. */
  private page(label: string, run: () => unknown): void {
    if (!this.s) return void run();
    const generation = this.generation;
    void this.s.schedule(Promise.resolve(), label).then(() => {
      if (generation === this.generation) void run();
    });
  }

  protected override tell(event: TkhEvent): void {
    if (trace) console.log(`event ${event.method} ${JSON.stringify(event.payload).slice(0, 90)}`);
    this.clock.at += 100;
    if (!this.tkhUp) return;
    this.native(`event ${event.method}`, (engine) => {
      this.heardByApp(event);
      void handleTkhEvent(engine, event);
    });
  }

  private knows(id: string, turns: number): void {
    const key = `${this.generation} ${id}`;
    this.appKnows.set(key, Math.max(turns, this.appKnows.get(key) ?? 0));
  }

  /** The application got TKH's event: a turn it tells, or a row counting turns. */
  private heardByApp(event: TkhEvent): void {
    const payload = event.payload as Wire;
    if (event.method === 'agent.turn') this.knows(String(payload.conversation), Number(payload.index) + 1);
    const row = payload.conversation as Wire | undefined;
    if (event.method === 'agent.status' && typeof row?.turns === 'number') this.knows(String(row.id), row.turns);
  }

  /** A read or a list TKH answers gives the application every turn, or the count, it holds as
   * it answers; the application knows them once the answer reached it, which the result does. */
  private readByApp(label: string): () => void {
    const [, method, id] = label.split(' ');
    const counts = new Map<string, number>();
    if (method === 'agent.open') counts.set(id, this.conversations.find((c) => c.id === id)?.turns.length ?? 0);
    if (method === 'agent.conversations') for (const c of this.conversations) counts.set(c.id, c.turns.length);
    return () => {
      for (const [c, turns] of counts) this.knows(c, turns);
    };
  }

  private renderReconcile(): void {
    const engine = this.engine;
    this.page('reconcile', () => reconcile(engine));
  }

  override tkhAway(): void {
    this.tkhUp = false;
    this.native('tkh:status disconnected', (engine) => engine.setTkh(disconnected));
  }

  override tkhBack(restarted: boolean): void {
    if (restarted) this.window = `w${++this.restarts + 1}`;
    this.tkhUp = true;
    this.connection += 1;
    this.native('tkh:status connected', (engine) => engine.setTkh(connected));
  }

  /** The application quits and starts again as the work provider mounts: TKH's status and the
   * stored sessions asked at once, and each of its timers run a first time. The Send box's words
   * go with the window. */
  override quit(): void {
    this.generation += 1;
    this.connection += 1;
    this.drafts.clear();
    this.build();
    const engine = this.engine;
    engine.tkhClient.status().then((status) => engine.setTkh(status), () => {});
    void engine.readSessions().then((read) => {
      if (read && engine.openRuns) void engine.checkServerRuns(engine.openRuns);
    });
    this.timers();
  }

  private timers(): void {
    void this.engine.refreshRemote();
    void this.engine.retryOwed();
    void moveOwedStages(this.engine);
  }

  /** 30 s pass: the provider's timers run, and the native work loop flushes the outbox. */
  thirtySeconds(): void {
    this.clock.at += 30_000;
    this.timers();
    void this.inTurn('work loop', true).then(() => this.flush());
  }

  // ---- TKH

  protected override row(c: Conversation) {
    return { ...super.row(c), ...(this.gated.has(c) ? { waiting: 1 } : {}) };
  }

  protected override isOpen(c: Conversation): boolean {
    return !this.closed.has(c) && !this.deleted.has(c);
  }

  protected override isClosed(c: Conversation): boolean {
    return this.closed.has(c) && !this.deleted.has(c);
  }

  protected override known(here: Conversation[], id: unknown): Conversation {
    const c = super.known(here, id);
    if (this.deleted.has(c)) throw { kind: 'unknown', message: 'No such conversation.' };
    return c;
  }

  /** TKH stops the agent in its own time: before it answers the cancel, or after. */
  protected override cancelAgent(c: Conversation): void {
    const asked = this.stopsAsked.get(c.id) ?? c.turns.length;
    if (!this.s) return this.stopAsked(c, asked);
    void this.s.schedule(Promise.resolve(), `tkh stops ${c.id}`).then(() => this.stopAsked(c, asked));
  }

  private noteStopAsked(id: string): void {
    this.stopsAsked.set(id, this.appKnows.get(`${this.generation} ${id}`) ?? 0);
  }

  /** TKH stops the agent of a conversation the application knew `asked` turns of when it asked. */
  private stopAsked(c: Conversation, asked: number): void {
    const last = c.turns.at(-1);
    this.stopAgent(c);
    const stopped = c.turns.at(-1);
    if (!stopped || stopped === last) return;
    // A run the store refused to take is stopped by the page's own word, not the person's: a
    // reopening that finds it may take it as the run all the same, and stopped is then its end.
    if (this.refusedTakes.has(c) || c.turns.slice(asked, -1).some((turn) => turn.role === 'user')) this.cutByStop.add(stopped);
  }

  /** A turn the agent was still writing ends where it stood, as the cancelled turn. */
  protected override stopAgent(c: Conversation): void {
    this.gated.delete(c);
    const open = this.openTurnOf(c);
    if (c.status !== 'busy' || open === null) return super.stopAgent(c);
    c.queued = [];
    c.turns[open] = textTurn('agent', `Stopped in the middle ${this.token()}.`, 'cancelled');
    this.tellTurn(c, open);
    c.status = 'idle';
    this.tellStatus(c);
  }

  protected override otherRequest(method: string, params: Wire, here: Conversation[]): unknown {
    if (method === 'agent.reopen') {
      this.closed.delete(this.known(here, params.conversation));
      return {};
    }
    if (method === 'agent.prompt') {
      const c = this.known(here, params.conversation);
      if (this.closed.has(c)) throw { kind: 'app', message: 'The conversation is closed.' };
      this.prompt(c, String(params.text ?? ''));
      return {};
    }
    return super.otherRequest(method, params, here);
  }

  /** A start's conversation: the clicks on the start before TKH made it are its own. A click on a
   * start the person started again after the click, as a quit ended it, is not: that start made
   * no conversation, and the later one was begun after the click. */
  protected override newConversation(prompt: string) {
    for (const token of personTokens(prompt)) this.prompted.set(token, (this.prompted.get(token) ?? 0) + 1);
    const made = super.newConversation(prompt);
    const c = this.conversations.at(-1)!;
    // TKH tells when the brief was written, as it does for every turn of the person's side.
    c.turns[0] = { ...c.turns[0], at: new Date(this.clock.at).toISOString() } as Turn;
    const ofThisStart = (k: (typeof this.startClicks)[number]) => k.ticket === c.ticket && k.startsBefore === this.startsOf(c.ticket);
    for (const k of this.startClicks.filter(ofThisStart)) this.clicks.push(Object.assign(k, { conversation: c, at: c.turns.length }));
    this.startClicks.splice(0, this.startClicks.length, ...this.startClicks.filter((k) => !ofThisStart(k)));
    return made;
  }

  private startsOf(ticket: number): number {
    return this.starts.filter((s) => s.ticket === ticket).length;
  }

  /** TKH tells when the person wrote their words, as it keeps them. */
  protected override userTurn(text: string): Turn {
    const token = personTokens(text)[0];
    if (!token) return super.userTurn(text);
    return { ...super.userTurn(text), at: new Date(this.writtenClock.get(token) ?? this.clock.at).toISOString() };
  }

  /** The person's words from the Send box reach TKH: they are the person's, written when sent. */
  private prompt(c: Conversation, text: string): void {
    for (const token of personTokens(text)) {
      this.prompted.set(token, (this.prompted.get(token) ?? 0) + 1);
      this.wrote(c, this.writtenAt.get(token) ?? this.moments);
    }
    if (c.status === 'busy') c.queued.push(text);
    else this.personTurn(c, text);
  }

  private openTurnOf(c: Conversation): number | null {
    const last = c.turns.at(-1);
    return last?.role === 'agent' && !last.stopReason ? c.turns.length - 1 : null;
  }

  protected override writingAt(c: Conversation): number {
    return this.openTurnOf(c) ?? c.turns.length;
  }

  /** The agent writes on a turn it has not ended: TKH tells it without a stop reason. */
  agentWritesOn(c: Conversation): void {
    const index = this.writingAt(c);
    const before = index < c.turns.length ? turnText(c.turns[index]) : `Writing ${this.token()}:`;
    c.turns[index] = textTurn('agent', `${before} more`);
    this.tellTurn(c, index);
  }

  override working(ticket: number): boolean {
    const c = this.conversationOf(ticket);
    return super.working(ticket) && !!c && !this.gated.has(c);
  }

  override writable(ticket: number): boolean {
    const c = this.conversationOf(ticket);
    return !!c && !this.closed.has(c) && !this.deleted.has(c);
  }

  asksLeave(ticket: number): boolean {
    const c = this.conversationOf(ticket);
    return !!c && this.gated.has(c);
  }

  /** The agent asks leave to run a command, and waits. */
  askGate(c: Conversation): void {
    this.gated.add(c);
    this.tell({ method: 'agent.gate.pending', payload: { conversation: c.id, gates: { commands: [{ command: 'npm test' }] }, w: this.window } });
    this.tellStatus(c);
  }

  /** The person allows it in TKH, and the agent goes on. */
  allowGate(c: Conversation): void {
    this.gated.delete(c);
    this.tell({ method: 'agent.gate.pending', payload: { conversation: c.id, gates: {}, w: this.window } });
    this.tellStatus(c);
  }

  /** The person closes the conversation in TKH, or deletes it. */
  closeConversation(c: Conversation, deleted: boolean): void {
    (deleted ? this.deleted : this.closed).add(c);
    this.tell({ method: 'agent.closed', payload: { conversation: c.id, w: this.window } });
  }

  // ---- The person

  private nextMoment(): number {
    return ++this.moments;
  }

  private wrote(c: Conversation, moment: number): void {
    this.writes.set(c, [...(this.writes.get(c) ?? []), moment]);
  }

  override personWrites(c: Conversation): string {
    this.clock.at += 1;
    const text = super.personWrites(c);
    const moment = this.nextMoment();
    this.writtenAt.set(tokenOf(text)!, moment);
    this.writtenClock.set(tokenOf(text)!, this.clock.at);
    this.wrote(c, moment);
    return text;
  }

  /** The person clicks Cancel on the ticket's run as shown: a start shown under way is the run of
   * the conversation it makes, or will make. */
  override cancel(ticket: number): void {
    this.clock.at += 1;
    const session = this.engine.sessionFor(ticket);
    const onStart = session?.status === 'starting' && !session.conversation;
    const c = onStart ? this.startedConversation(ticket) : this.conversationOf(ticket);
    const startsBefore = this.startsOf(ticket);
    const click = { ticket, moment: this.nextMoment(), onStart, startsBefore, generation: this.generation, refused: false, taken: false, lost: false };
    if (c) this.clicks.push({ ...click, conversation: c, at: c.turns.length });
    else if (onStart) this.startClicks.push(click);
    if (session) void cancelWork(this.engine, session);
  }

  /** The conversation the ticket's last start made, once TKH made it. */
  private startedConversation(ticket: number): Conversation | undefined {
    const last = this.starts.filter((s) => s.ticket === ticket).at(-1);
    const made = this.conversationsOf(ticket);
    return last && made.length > last.conversations ? made.at(-1) : undefined;
  }

  /** The person works the ticket again, a second or more after they last started it, as the
   * start's key tells starts apart to the second. */
  start(ticket: number): void {
    this.clock.at += 1000;
    const before = this.conversationsOf(ticket);
    const begun = { ticket, moment: this.nextMoment(), conversations: before.length, turnsAt: new Map(before.map((c) => [c, c.turns.length])) };
    this.starts.push(begun);
    // One refused while another start of the ticket is under way makes no conversation and
    // replaces no run: a conversation TKH makes then is the earlier start's.
    void startWork(this.engine, { ...this.tickets.get(ticket)! }).then((result) => {
      if (!result.ok && result.why === inFlightWhy) this.starts.splice(this.starts.indexOf(begun), 1);
    });
  }

  /** The person types words for the agent in the run's Send box. */
  typeFollowUp(ticket: number): void {
    const token = this.token('P');
    this.drafts.set(ticket, { text: `Also handle ${token}.`, token });
  }

  /** The person presses Send in the box drawn now, which holds the ticket's words. */
  sendFollowUp(ticket: number): void {
    const draft = this.drafts.get(ticket);
    if (!draft) return;
    this.drafts.delete(ticket);
    const press: Press = {
      ticket,
      moment: this.nextMoment(),
      token: draft.token,
      failed: false,
      refused: false,
      stored: false,
      quitBefore: false,
      replaced: false,
      savesBefore: [...this.savesUnrun].filter((save) => save.ticket === ticket),
    };
    this.presses.push(press);
    this.clock.at += 1;
    this.writtenAt.set(draft.token, press.moment);
    this.writtenClock.set(draft.token, this.clock.at);
    const session = this.engine.sessionFor(ticket);
    const generation = this.generation;
    let ended = false;
    void this.inbox
      .followUp(session!, draft.text)
      .catch(() => (press.failed = true))
      .finally(() => (ended = true));
    this.afterQuit.push(() => {
      if (!ended && generation !== this.generation) press.quitBefore = true;
    });
  }

  hasDraft(ticket: number): boolean {
    return this.drafts.has(ticket);
  }

  hasSendBox(ticket: number): boolean {
    return drawsSendBox(this.engine.sessionFor(ticket));
  }

  // ---- The native store and the outbox

  protected override save(session: WorkSession, writes: readonly WriteRequest[]): WorkSession[] {
    const stored = this.sessions.find((s) => s.task_id === session.task_id);
    const cancels = session.status === 'cancelled' && stored?.status !== 'cancelled';
    const ofSession = (k: Click | (typeof this.startClicks)[number]) =>
      k.ticket === session.task_id && (k.onStart ? !session.conversation : 'conversation' in k && k.conversation.id === session.conversation);
    const click = cancels ? [...this.clicks, ...this.startClicks].find((k) => ofSession(k) && !k.taken && this.kept(k)) : undefined;
    const pressed = this.presses.filter((press) => followUpTokens(session).includes(press.token));
    const taken = this.conversationsOf(session.task_id).find((c) => c.id === session.conversation);
    const takes = !!taken && stored?.conversation !== taken.id;
    const replaced = this.replacedPresses(session, stored);
    try {
      super.save(session, writes);
      if (click) click.taken = true;
      for (const press of pressed) press.stored = true;
      if (taken && session.status !== 'failed') this.refusedTakes.delete(taken);
      for (const press of replaced) press.replaced = true;
      return this.dropOwedWithoutRecord(session.task_id);
    } catch (error) {
      if (click) click.refused = true;
      for (const press of pressed) press.refused = true;
      if (takes) this.refusedTakes.set(taken, this.moments);
      throw error;
    }
  }

  /** The presses whose words a start's save takes off the stored run, the person having clicked
   * the start after Send. */
  private replacedPresses(session: WorkSession, stored: WorkSession | undefined): Press[] {
    if (!stored || session.status !== 'starting' || session.follow_up_owed) return [];
    const startedAfter = (press: Press) => this.starts.some((s) => s.ticket === press.ticket && s.moment > press.moment);
    return this.presses.filter((press) => followUpTokens(stored).includes(press.token) && startedAfter(press));
  }

  private recordGivenUp(taskId: number): void {
    this.sessions = this.sessions.map((s) => (s.task_id === taskId ? { ...s, record_error: 'Refused.' } : s));
  }

  /** As the native store, at each save and give-up: a conversation owed with no record, whose run
   * is over and whose record is no longer coming, has nowhere its turns could go. */
  private dropOwedWithoutRecord(taskId: number): WorkSession[] {
    const coming = (conversation: string) => this.outbox.some((o) => o.taskId === taskId && o.write.method === 'POST' && o.write.record === conversation);
    const kept = (s: WorkSession, o: OwedTurns) => o.record != null || (o.conversation === s.conversation && !isEnded(s)) || coming(o.conversation);
    this.sessions = this.sessions.map((s) => (s.task_id === taskId ? { ...s, turns_owed: owedTurnsOf(s).filter((o) => kept(s, o)) } : s));
    return this.sessions;
  }

  protected override listSessions(): WorkSession[] {
    if (!this.refuseNextList) return super.listSessions();
    this.refuseNextList = false;
    throw { kind: 'app', message: 'cannot read /data/work.json: Input/output error' };
  }

  /** The service refuses the next write for good: its fallback takes its place, or it is given up.
   * A flush that sent or gave up a write tells the page the store's sessions. */
  override flush() {
    let dropped = 0;
    if (this.refuseNextWrite && this.serviceUp && this.outbox.length > 0) {
      this.refuseNextWrite = false;
      const refused = this.outbox.shift()!;
      if (refused.write.fallback) this.outbox.unshift({ taskId: refused.taskId, write: { ...refused.write.fallback } });
      else this.givenUp.push(refused);
      // As the native store, a record write given up shows on its session as the record's error.
      if (!refused.write.fallback && refused.write.record) this.recordGivenUp(refused.taskId);
      dropped = refused.write.fallback ? 0 : 1;
      if (dropped) this.dropOwedWithoutRecord(refused.taskId);
    }
    const counts = super.flush();
    if (counts.sent + dropped > 0) this.tellSessions();
    return { ...counts, dropped };
  }

  protected override heardPut(record: RecordModel, index: number, body: Record<string, unknown>): void {
    if (body.final !== true || body.role !== 'agent') return;
    const c = this.conversations.find((c) => c.id === record.conversation);
    const turn = c?.turns[index];
    if (!c || this.deleted.has(c)) return;
    // Whole, or clipped as TKH told it when it could not export it.
    const given = turn?.stopReason && [turnText(turn), turnText(toldTurn(turn))].includes(String(body.text));
    if (given) return;
    this.broken.push(`no turn final before TKH gave it: ${record.conversation} turn ${index} was sent final as "${String(body.text).slice(0, 40)}" before TKH gave it so with a stop reason`);
  }

  // ---- Settling and the rules

  override async settle(): Promise<void> {
    for (const check of this.afterQuit) check();
    await this.drain();
    this.serviceUp = true;
    this.exportFails = false;
    this.tkhMute = false;
    this.refuseNextWrite = false;
    this.refuseNextList = false;
    if (!this.tkhUp) this.tkhBack(false);
    await this.drain();
    for (let round = 0; round < 2; round++) {
      this.thirtySeconds();
      await this.drain();
    }
    this.broken.push(...this.stoppedRules());
    for (let round = 0; round < 3; round++) {
      this.agentsEnd();
      await this.drain();
      this.thirtySeconds();
    }
    await this.drain();
  }

  /** Every agent ends its work, also that of a follow-up the page sent only once an agent it
   * waited for ended. */
  private agentsEnd(): void {
    for (const c of this.conversations) {
      if (this.gated.has(c)) this.allowGate(c);
      while (c.status === 'busy') this.agentWrites(c, 'done', true);
    }
  }

  override brokenRules(): string[] {
    const tickets = simTickets.flatMap((t) => this.ticketTruth(t.id));
    return [...this.broken, ...this.listRules(), ...tickets, ...this.recordRules(), ...this.owedRules(), ...this.readRules(), ...this.followUpRules()];
  }

  /** The application holds the stored sessions, even after the store once could not list them. */
  private listRules(): string[] {
    const unknown = this.sessions.filter((s) => !this.engine.sessionFor(s.task_id));
    return unknown.map((s) => `sessions read: the application does not know ticket ${s.task_id}'s stored session`);
  }

  /** What the conversation's run holds: a start replaces the ticket's run, so what its old
   * conversation gets after that is no run's. */
  protected override turnsJudged(c: Conversation | undefined): readonly Turn[] {
    return c && this.deleted.has(c) ? [] : super.turnsJudged(c).slice(0, c ? this.replacedAt(c) : undefined);
  }

  /** How many turns the conversation had when a start first replaced its run; Infinity when none did. */
  private replacedAt(c: Conversation): number {
    return Math.min(Infinity, ...this.starts.filter((s) => s.ticket === c.ticket && s.turnsAt.has(c)).map((s) => s.turnsAt.get(c)!));
  }

  private conversationsOf(ticket: number): Conversation[] {
    return this.conversations.filter((c) => c.ticket === ticket);
  }

  private wroteAfter(c: Conversation, moment: number): boolean {
    return (this.writes.get(c) ?? []).some((at) => at > moment);
  }

  /** A click the store neither refused nor lost with a quit. */
  private kept(k: { refused: boolean; lost: boolean }): boolean {
    return !k.refused && !k.lost;
  }

  /** A click that stands: the store kept it and the person wrote nothing since. */
  private stands(k: Click): boolean {
    return this.kept(k) && !this.wroteAfter(k.conversation, k.moment);
  }

  private stoppedRules(): string[] {
    const working = this.clicks.filter((k) => this.stands(k) && k.conversation.status === 'busy');
    const cancelled = [...new Set(working.map((k) => k.conversation))].map((c) => `a cancel stops the agent: ${c.id} of ticket ${c.ticket} still works after the cancel`);
    const unheld = [...this.refusedTakes].filter(([c, moment]) => c.status === 'busy' && !this.deleted.has(c) && !this.wroteAfter(c, moment));
    return [...cancelled, ...unheld.map(([c]) => `a failed start stops its agent: ${c.id} of ticket ${c.ticket} still works after the store refused its run`)];
  }

  /** The first turn of the person's written after the click, or -1. */
  private takeUpAfter(k: Click): number {
    const c = k.conversation;
    return c.turns.findIndex((turn, index) => index >= k.at && turn.role === 'user' && personTokens(turnText(turn)).some((token) => (this.writtenAt.get(token) ?? 0) > k.moment));
  }

  private givenUpOf(ticket: number, which: (write: WriteRequest) => boolean): WriteRequest[] {
    return this.givenUp.filter((g) => g.taskId === ticket && which(g.write)).map((g) => g.write);
  }

  /**
   * The ticket's ended outcomes from what TKH and the person did, and how its last run ends: an
   * outcome inside a standing cancel is none; one before a cancel, one whose comment the outbox
   * gave up, and any of a deleted conversation or of one the store refused to take as a run may
   * lack its comment; a turn a stop cut after the person wrote may have one, and when last, the run
   * may end either way.
   */
  private outcomesOf(ticket: number): { outcomes: EndedOutcome[]; ends: 'outcome' | 'cancelled' | 'either'; givenUp: Set<string> } {
    const outcomes: EndedOutcome[] = [];
    let ends: 'outcome' | 'cancelled' | 'either' = 'outcome';
    const commentsGivenUp = this.givenUpOf(ticket, (w) => /\/comments\/$/.test(w.path)).map((w) => String((w.body as Wire).body));
    const givenUp = new Set<string>();
    for (const c of this.conversationsOf(ticket)) {
      const stretches = this.clicks.filter((k) => k.conversation === c).map((k) => ({ k, from: k.at, to: this.takeUpAfter(k) }));
      const lastClick = Math.max(-1, ...stretches.map(({ from }) => from));
      // A start replaces the ticket's run: what its old conversation ends after it is no run's.
      const replacedAt = this.replacedAt(c);
      for (const [index, turn] of c.turns.entries()) {
        const cut = this.cutByStop.has(turn);
        if (turn.role !== 'agent' || (turn.stopReason !== 'end_turn' && !cut)) continue;
        const inside = stretches.filter(({ from, to }) => index >= from && (to < 0 || index < to));
        if (inside.some(({ k }) => this.kept(k))) continue;
        const text = turnText(turn);
        const token = tokenOf(text)!;
        const last = index === c.turns.length - 1;
        const answered = c.turns[index + 1]?.role === 'user';
        const hasOutcome = parseOutcome(text).outcome !== null;
        if (commentsGivenUp.some((body) => body.includes(token))) givenUp.add(token);
        const excused = index < lastClick || inside.length > 0 || this.deleted.has(c) || givenUp.has(token) || index >= replacedAt || this.refusedTakes.has(c) || cut;
        if (last || answered) outcomes.push({ token, text, optional: excused || (!last && !hasOutcome) });
      }
      const open = stretches.filter(({ to }) => to < 0);
      const cutLast = this.cutByStop.has(c.turns.at(-1)!);
      if (this.deleted.has(c) || this.refusedTakes.has(c) || cutLast || (open.length > 0 && open.every(({ k }) => !this.kept(k)))) ends = 'either';
      else ends = open.length > 0 ? 'cancelled' : 'outcome';
    }
    const lastStart = this.starts.filter((s) => s.ticket === ticket).at(-1);
    if (lastStart && this.conversationsOf(ticket).length === lastStart.conversations) ends = 'either';
    return { outcomes, ends, givenUp };
  }

  /** Cancel comments owed: one for each conversation a standing click ended; perhaps one for a
   * click the person's words took up again, or that the store refused or lost. */
  private cancelCommentsOwed(ticket: number): { least: number; most: number } {
    let least = 0;
    let most = 0;
    for (const c of this.conversationsOf(ticket)) {
      const clicks = this.clicks.filter((k) => k.conversation === c);
      const groups = new Map<number, Click[]>();
      for (const k of clicks) groups.set(this.takeUpAfter(k), [...(groups.get(this.takeUpAfter(k)) ?? []), k]);
      for (const [takeUp, group] of groups) {
        most += 1;
        if (takeUp < 0 && group.some((k) => this.stands(k)) && !this.deleted.has(c)) least += 1;
      }
    }
    // A start stopped before TKH made its conversation is cancelled with its comment all the same.
    for (const k of this.startClicks.filter((k) => k.ticket === ticket)) {
      most += 1;
      if (this.kept(k)) least += 1;
    }
    const givenUp = this.givenUpOf(ticket, (w) => String((w.body as Wire)?.body ?? '').includes(cancelledText)).length;
    return { least: Math.max(0, least - givenUp), most };
  }

  private ticketTruth(ticket: number): string[] {
    const broken: string[] = [];
    const { outcomes, ends, givenUp } = this.outcomesOf(ticket);
    const bodies = this.comments.get(ticket) ?? [];
    const cancelComments = bodies.filter((body) => body.includes(cancelledText)).length;
    const { least, most } = this.cancelCommentsOwed(ticket);
    if (cancelComments < least || cancelComments > most) {
      broken.push(`one comment per cancel: ticket ${ticket} has ${cancelComments} for ${least === most ? least : `${least} to ${most}`} cancels`);
    }
    const others = [cancelledText, deletedCommentText, failureCommentText];
    const posted = bodies.filter((body) => !others.some((text) => body.includes(text))).map((body) => tokenOf(body) ?? body.slice(0, 120).replace(/\s+/g, ' '));
    if (!inOrderOnce(posted, outcomes)) {
      const expected = outcomes.map((o) => (o.optional ? `(${o.token})` : o.token));
      broken.push(`one comment per outcome: ticket ${ticket} has comments for [${posted.join(', ')}], not [${expected.join(', ')}]`);
    }
    const session = this.sessions.find((s) => s.task_id === ticket);
    broken.push(...this.clippedOutcomes(ticket, bodies, session));
    const record = session?.server_id == null ? undefined : this.records.get(session.server_id);
    const recordGivenUp = this.givenUpOf(ticket, (w) => w.label === 'work record' || w.path.includes('{session}')).length > 0;
    const stageGivenUp = this.givenUpOf(ticket, (w) => w.method === 'PATCH' && w.path === `/api/tickets/${ticket}/`).length > 0;
    if (ends === 'either') return broken;
    if (ends === 'cancelled') {
      if (session?.status !== 'cancelled') broken.push(`a cancel ends the run: ticket ${ticket}'s session is ${session?.status}`);
      // A start cancelled before it took its conversation made no record.
      const recordless = session?.status === 'cancelled' && !session.conversation;
      if (!recordGivenUp && !recordless && record?.status !== 'cancelled') broken.push(`a cancel ends the record: ticket ${ticket}'s record is ${record?.status}`);
      return broken;
    }
    // An outcome whose comment was given up still ends the run.
    const last = outcomes.filter((o) => !o.optional || givenUp.has(o.token)).at(-1);
    if (!last || !session) return [...broken, `last outcome: ticket ${ticket} has no ended run or no session`];
    const outcome = parseOutcome(last.text).outcome;
    const summary = outcome?.result ?? last.text.trim();
    const stage = outcome?.status === 'done' ? doneStage : reviewStage;
    if (session.status !== 'done' || session.summary !== summary) {
      broken.push(`session follows the last outcome: ticket ${ticket}'s session is ${session.status} "${session.summary}", not done "${summary}" (${last.token})`);
    }
    if (!recordGivenUp && (record?.status !== 'done' || record.summary !== summary)) {
      broken.push(`record follows the last outcome: ticket ${ticket}'s record is ${record?.status} "${record?.summary}", not done "${summary}" (${last.token})`);
    }
    if (!stageGivenUp && this.tickets.get(ticket)?.stage !== stage) {
      broken.push(`stage follows the last outcome: ticket ${ticket} is in stage ${this.tickets.get(ticket)?.stage}, not ${stage} (${last.token})`);
    }
    return broken;
  }

  /** A clipped text is never its outcome: a turn TKH told only clipped, its whole text never
   * given, as when its conversation went before it could be exported, gets no comment or summary
   * made of what TKH told of it. */
  private clippedOutcomes(ticket: number, bodies: readonly string[], session: WorkSession | undefined): string[] {
    const clipped = this.conversationsOf(ticket).flatMap((c) => c.turns.filter((turn) => turn.role === 'agent' && isClipped(toldTurn(turn))));
    return clipped.flatMap((turn) => {
      const token = tokenOf(turnText(turn))!;
      const whole = `Result ${token}.`;
      const cut = (text: string | null | undefined) => !!text && tokenOf(text) === token && !text.includes(whole);
      const comments = bodies.filter(cut).length;
      return [
        ...(comments > 0 ? [`a clipped text is never its outcome: ticket ${ticket} has ${comments} comment(s) made of ${token} as TKH told it clipped`] : []),
        ...(cut(session?.summary) ? [`a clipped text is never its outcome: ticket ${ticket}'s session sums up ${token} as TKH told it clipped`] : []),
      ];
    });
  }

  /** The page asked the store to keep the follow-up with these words. */
  private askedToStore(token: string): boolean {
    return this.shell.calls.some((call) => call.cmd === 'work_save' && followUpTokens(call.args.session as WorkSession).includes(token));
  }

  private followUpRules(): string[] {
    return this.presses.flatMap(({ ticket, moment, token, failed, refused, stored, quitBefore, replaced, savesBefore }) => {
      const times = this.prompted.get(token) ?? 0;
      if (times > 1) return [`a follow-up is sent once: ${token} reached TKH ${times} times`];
      // A start the person clicked after Send replaced the run: its agent is not to be set going beside the new one.
      if (times === 1 || failed || refused || replaced) return [];
      // A Cancel clicked after Send stops the agent, or the start made to carry the words: what TKH
      // had not taken of them goes with it.
      if ([...this.clicks, ...this.startClicks].some((k) => k.ticket === ticket && k.moment > moment && !k.refused)) return [];
      // The quit fell before the store ran the save the press asked, or a save of the ticket asked
      // before the press, which the store runs first: nothing kept it.
      if (quitBefore && !stored && (this.askedToStore(token) || savesBefore.some((save) => save.lost))) return [];
      return [quitBefore ? `a follow-up outlives a quit: ${token} never reached TKH` : `a follow-up is sent once: ${token} never reached TKH`];
    });
  }
}

const orderStep = step<OrdersSimulation>;
const live = (t: number) => (m: OrdersSimulation) => isLive(m.engine.sessionFor(t) ?? { status: 'done' });
const working = (t: number) => (m: OrdersSimulation) => m.working(t);
const idleOpen = (t: number) => (m: OrdersSimulation) => m.writable(t) && m.conversationOf(t)?.status === 'idle';

/** The old simulation's steps, and the orders and acts it has no words for. */
export const ordersSteps: fc.Arbitrary<SimCommand<OrdersSimulation>>[] = [
  ...simSteps,
  fc.tuple(ticketId, fc.constantFrom<Kind>(...endingKinds)).map(([t, kind]) =>
    orderStep(`agent ${t} ${kind} after idle`, working(t), (m) => m.agentWrites(m.conversationOf(t)!, kind, false, true)),
  ),
  ticketId.map((t) => orderStep(`agent ${t} writes on`, working(t), (m) => m.agentWritesOn(m.conversationOf(t)!))),
  ticketId.map((t) => orderStep(`cancel ${t} live`, (m) => live(t)(m) && !!m.conversationOf(t), (m) => m.cancel(t))),
  ticketId.map((t) => orderStep(`gate ${t}`, working(t), (m) => m.askGate(m.conversationOf(t)!))),
  ticketId.map((t) => orderStep(`allow ${t}`, (m) => m.asksLeave(t), (m) => m.allowGate(m.conversationOf(t)!))),
  fc.tuple(ticketId, fc.boolean()).map(([t, deleted]) =>
    orderStep(`${deleted ? 'delete' : 'close'} ${t}`, idleOpen(t), (m) => m.closeConversation(m.conversationOf(t)!, deleted)),
  ),
  ticketId.map((t) => orderStep(`start ${t}`, (m) => !live(t)(m), (m) => m.start(t))),
  ticketId.map((t) => orderStep(`type follow-up ${t}`, (m) => m.hasSendBox(t) && !m.hasDraft(t), (m) => m.typeFollowUp(t))),
  ticketId.map((t) => orderStep(`send follow-up ${t}`, (m) => m.hasDraft(t) && m.hasSendBox(t), (m) => m.sendFollowUp(t))),
  fc.constant(orderStep('store cannot list', (m) => !m.refuseNextList, (m) => (m.refuseNextList = true))),
  fc.constant(orderStep('service refuses a write', (m) => !m.refuseNextWrite, (m) => (m.refuseNextWrite = true))),
  fc.constant(orderStep('30 s pass', () => true, (m) => m.thirtySeconds())),
];
