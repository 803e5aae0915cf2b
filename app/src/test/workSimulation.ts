// The world of the work engine's seeded simulations: the page's work modules run against a model
// of TKH, of the native store with its outbox, and of the service, all in memory. Every answer
// they give the engine comes back when fast-check's scheduler lets it (the store's in the order
// they were asked, as the native side runs them), so a seed chooses the order in which the
// engine's awaits resume. Once TKH and the service have settled, the rules that must always hold
// are checked. SIM_TRACE=1 prints each call and event.
import fc from 'fast-check';
import type { WriteRequest } from '../api';
import type { Ticket } from '../tickets';
import { cancelWork, moveOwedStages } from '../work/finish';
import { handleTkhEvent, reconcile, type TkhEvent } from '../work/follow';
import { parseOutcome } from '../work/outcome';
import { startWork } from '../work/start';
import { turnText } from '../work/turns';
import { isEnded, isLive } from '../work/runs';
import { owedTurnsOf, type Turn, type WorkSession } from '../work/sessions';
import { installFakeShell, type FakeShell } from './fakeShell';
import { connected, createsKnownRecord, flowEngine, fullDisk, stages, turnsOwedAfter, workTicket } from './workEngine';

/** The second ticket, worked in the same folder. */
const receiptsTicket: Ticket = { ...workTicket, id: 8, key: 'ACME-8', title: 'Add receipts' };
export const simTickets = [workTicket, receiptsTicket];

const folder = '/w';
/** TKH's events and reads carry a long text clipped at this length; its export gives it whole. */
export const clipAt = 2000;
const reviewStage = 12;
const doneStage = 13;

/** SIM_TRACE=1 prints each call and event as it is made, for reading a replayed schedule. */
export const trace = process.env.SIM_TRACE === '1';
export const disconnected = { ...connected, status: 'disconnected' };
export const never = new Promise<never>(() => {});

export type Kind = 'step' | 'done' | 'needs_you' | 'plain' | 'long';
/** Agent turns that end the agent's turn, each with its own outcome or none. */
export const endingKinds: readonly Kind[] = ['done', 'needs_you', 'plain', 'long'];

export interface Conversation {
  id: string;
  ticket: number;
  turns: Turn[];
  status: 'busy' | 'idle';
  /** The person's messages TKH holds until the agent ends its turn. */
  queued: string[];
  /** The turns it had when the store took the run as cancelled, once per cancel. */
  cancels: number[];
  /** The turns it had when the person cancelled, once per cancel the store has not answered yet;
   * null when TKH was away. */
  cancelsAsked: (number | null)[];
}

export interface RecordModel {
  conversation: string;
  status: string;
  summary: string | null;
  turns: Map<number, Record<string, unknown>>;
  /** Every turn sent, as index and body. */
  puts: string[];
}

export function textTurn(role: 'user' | 'agent', text: string, stopReason?: string): Turn {
  return { role, blocks: [{ kind: 'text', text }], ...(stopReason ? { stopReason } : {}) } as Turn;
}

function outcomeBlock(fields: Record<string, unknown>): string {
  return ['```brindle-outcome', JSON.stringify(fields), '```', ''].join('\n');
}

/** An agent turn of the kind, told apart from every other by its token. */
export function agentTurn(kind: Kind, token: string): Turn {
  switch (kind) {
    case 'step':
      return textTurn('agent', `Step ${token}: reading the code.`, 'tool_use');
    case 'done':
      return textTurn('agent', `Fixed ${token}.\n\n${outcomeBlock({ status: 'done', result: `Result ${token}.`, verified: ['npm test passed'] })}`, 'end_turn');
    case 'needs_you':
      return textTurn('agent', `Stuck ${token}.\n\n${outcomeBlock({ status: 'needs_you', result: `Result ${token}.`, needs_you: 'Which receipts?' })}`, 'end_turn');
    case 'plain':
      return textTurn('agent', `Plain answer ${token}.`, 'end_turn');
    case 'long':
      return textTurn('agent', `Long report ${token}: ${'x'.repeat(clipAt * 2)}\n\n${outcomeBlock({ status: 'done', result: `Result ${token}.`, verified: ['npm test passed'] })}`, 'end_turn');
  }
}

/** The turn as TKH's events and reads carry it: a long text clipped. */
export function toldTurn(turn: Turn): Turn {
  const text = turnText(turn);
  if (text.length <= clipAt) return turn;
  return { ...turn, blocks: [{ kind: 'text', text: text.slice(0, clipAt), clipped: true }] } as Turn;
}

export interface EndedOutcome {
  token: string;
  text: string;
  /** Overtaken by a later cancel: it may lack its comment. */
  optional: boolean;
}

/** The comments' tokens name the outcomes in order, each once, leaving out only optional ones. */
export function inOrderOnce(posted: readonly string[], outcomes: readonly EndedOutcome[]): boolean {
  let at = 0;
  for (const token of posted) {
    while (at < outcomes.length && outcomes[at].token !== token && outcomes[at].optional) at++;
    if (outcomes[at]?.token !== token) return false;
    at++;
  }
  return outcomes.slice(at).every((o) => o.optional);
}

export const cancelledText = 'Work on this ticket was cancelled.';

export const tokenOf = (text: string) => /\b[TP]\d+\b/.exec(text)?.[0] ?? null;

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

export function compute(answer: () => unknown): Outcome {
  try {
    return { ok: true, value: answer() };
  } catch (error) {
    return { ok: false, error };
  }
}

/** The work engine's functions that made a call, for a trace. */
function callers(): string {
  const frames = (new Error().stack ?? '').split('\n').filter((line) => line.includes('/src/work/'));
  return frames.map((line) => ` < ${/at (\S+)/.exec(line)?.[1]}`).join('');
}

export const unwrap = (o: Outcome) => (o.ok ? o.value : Promise.reject(o.error));

/** The loosely typed wire, as the fake shell hands it on. */
export type Wire = Parameters<Parameters<FakeShell['answer']>[1]>[0];

function labelOf(cmd: string, args: Wire): string {
  if (cmd === 'tkh_request') return `tkh ${args.method} ${args.params?.conversation ?? ''}`.trim();
  if (cmd === 'api_get' || cmd === 'api_write') return `${cmd} ${args.method ?? ''} ${args.path}`;
  if (cmd === 'work_save') return `work_save ${args.session?.task_id} ${args.session?.status} ${args.session?.last_turn}`;
  return cmd;
}

/** The world the schedule plays on, and what it checks at the end. */
export class Simulation {
  protected s: fc.Scheduler | null = null;
  readonly shell: FakeShell = installFakeShell();
  engine!: ReturnType<typeof flowEngine>['engine'];
  /** Which application's answers still arrive: a quit stops those of the one before. */
  protected generation = 0;
  protected readonly clock = { at: 1000 };
  protected tokens = 0;

  // TKH
  tkhUp = true;
  exportFails = false;
  /** TKH does what the next request asks but never answers it: the request times out. */
  tkhMute = false;
  protected window = 'w1';
  protected restarts = 0;
  readonly conversations: Conversation[] = [];
  /** The conversation TKH started for each start's key and brief: the same start asked again gives
   * that one. */
  private readonly startedByKey = new Map<string, string>();
  /** Connections to TKH, each application start or TKH coming back one more. */
  protected connection = 0;
  /** Reads TKH answered, by connection and conversation. */
  readonly reads = new Map<string, number>();

  // The native store
  protected sessions: WorkSession[] = [];
  protected outbox: { taskId: number; write: WriteRequest }[] = [];
  refuseNextSave = false;

  // The service
  serviceUp = true;
  readonly tickets = new Map(simTickets.map((t) => [t.id, { ...t }]));
  readonly comments = new Map<number, string[]>();
  readonly records = new Map<number, RecordModel>();

  constructor() {
    this.answerShell();
    this.build();
  }

  /** Two runs started, one per ticket, with every answer at once; from here the seed orders them. */
  async begin(s: fc.Scheduler): Promise<void> {
    for (const t of simTickets) await startWork(this.engine, t);
    this.flush();
    this.s = s;
  }

  protected build(): void {
    this.engine = flowEngine(this.clock).engine;
  }

  // ---- The shell's answers, each let through by the scheduler.

  /** The store answers its commands one after the other, as the native side runs them; TKH and
   * the service answer each request in their own time. */
  protected storeTail: Promise<unknown> = Promise.resolve();

  protected inTurn(label: string, inOrder: boolean): Promise<unknown> {
    const s = this.s!;
    if (!inOrder) return s.schedule(Promise.resolve(), label);
    this.storeTail = this.storeTail.then(() => s.schedule(Promise.resolve(), label));
    return this.storeTail;
  }

  protected reply(label: string, answer: () => unknown): Promise<unknown> {
    const outcome = compute(answer);
    if (trace) console.log(`${this.s ? '' : 'before: '}${label}${outcome.ok ? '' : ' refused'}${process.env.SIM_STACK ? callers() : ''}`);
    if (!this.s) return Promise.resolve(outcome).then(unwrap);
    const generation = this.generation;
    // Scheduled empty, so that the replay log names each answer without its contents.
    return this.inTurn(label, label.startsWith('work_')).then(() => (generation === this.generation ? unwrap(outcome) : never));
  }

  protected answerShell(): void {
    const answers: Record<string, (args: Wire) => unknown> = {
      tkh_request: ({ method, params }) => {
        const answer = this.tkhAnswer(method, params ?? {});
        if (!this.tkhMute) return answer;
        this.tkhMute = false;
        throw { kind: 'timeout', message: 'TKH did not answer in time.' };
      },
      tkh_status: () => (this.tkhUp ? connected : disconnected),
      tkh_connect: () => (this.tkhUp ? connected : disconnected),
      work_save: ({ session, writes }) => this.save(session, writes ?? []),
      work_turns_sent: ({ taskId, conversation }) => this.turnsSent(taskId, conversation),
      work_queue: ({ taskId, write }) => {
        this.outbox.push({ taskId, write });
        this.showOutbox();
        return this.flush();
      },
      work_flush: () => this.flush(),
      work_list: () => this.listSessions(),
      api_get: ({ path }) => this.serviceGet(path),
      api_write: ({ method, path, body }) => this.serviceWrite(method, path, body),
    };
    for (const [cmd, answer] of Object.entries(answers)) {
      this.shell.answer(cmd, (args) => this.reply(labelOf(cmd, args), () => answer(args)));
    }
  }

  // ---- TKH

  protected tkhAnswer(method: string, params: Wire): unknown {
    if (!this.tkhUp) throw { kind: 'disconnected', message: 'TKH is not connected.' };
    const here = params.w === this.window ? this.conversations : [];
    // A window id from before TKH restarted names no window now.
    if (method.startsWith('agent.') && 'w' in params && params.w !== this.window) throw { kind: 'unknown', message: 'No such window.' };
    switch (method) {
      case 'projects.lookup':
        return { handle: 'p1', path: folder, window: this.window };
      case 'projects.list':
        return { projects: [{ handle: 'p1', path: folder, name: 'w', window: this.window }] };
      case 'agent.catalog':
        return { agents: [{ id: 'veldra', name: 'Veldra', available: true }] };
      case 'agent.conversations':
        return { conversations: here.filter((c) => this.isOpen(c)).map((c) => this.row(c)) };
      case 'agent.closedList':
        return { conversations: here.filter((c) => this.isClosed(c)).map((c) => ({ id: c.id })) };
      case 'agent.rename':
        return {};
      case 'agent.cancel':
        this.cancelAgent(this.known(here, params.conversation));
        return {};
      case 'agent.new': {
        const key = typeof params.key === 'string' && params.key ? `${params.key} ${String(params.prompt)}` : '';
        const again = key ? this.startedByKey.get(key) : undefined;
        if (again) return { conversation: again, status: 'starting' };
        const made = this.newConversation(String(params.prompt ?? ''));
        if (key) this.startedByKey.set(key, made.conversation);
        return made;
      }
      case 'agent.open': {
        const c = this.known(here, params.conversation);
        // A read TKH does not answer gave the page nothing: it must ask again, so it is not counted.
        const key = `${this.connection} ${c.id}`;
        if (!this.tkhMute) this.reads.set(key, (this.reads.get(key) ?? 0) + 1);
        return { turns: c.turns.map(toldTurn) };
      }
      case 'agent.export': {
        const turn = this.known(here, params.conversation).turns[params.turn];
        if (this.exportFails) throw { kind: 'app', message: 'The export failed.' };
        if (!turn) throw { kind: 'unknown', message: 'No such turn.' };
        return { text: turnText(turn) };
      }
      default:
        return this.otherRequest(method, params, here);
    }
  }

  /** TKH lists the conversation among the window's open ones. */
  protected isOpen(_c: Conversation): boolean {
    return true;
  }

  protected isClosed(_c: Conversation): boolean {
    return false;
  }

  protected cancelAgent(c: Conversation): void {
    this.stopAgent(c);
  }

  protected otherRequest(method: string, _params: Wire, _here: Conversation[]): unknown {
    throw { kind: 'unknown', message: `no ${method}` };
  }

  protected listSessions(): WorkSession[] {
    return this.sessions;
  }

  protected known(here: Conversation[], id: unknown): Conversation {
    const c = here.find((c) => c.id === id);
    if (!c) throw { kind: 'unknown', message: 'No such conversation.' };
    return c;
  }

  protected row(c: Conversation) {
    return { id: c.id, status: c.status, turns: c.turns.length };
  }

  protected newConversation(prompt: string) {
    const ticket = simTickets.find((t) => prompt.includes(t.key ?? ''))?.id ?? workTicket.id;
    const c: Conversation = { id: `c${this.conversations.length + 1}`, ticket, turns: [textTurn('user', prompt)], status: 'busy', queued: [], cancels: [], cancelsAsked: [] };
    this.conversations.push(c);
    return { conversation: c.id, status: 'starting' };
  }

  /** An event, handed on as the work provider does: not awaited. */
  protected tell(event: TkhEvent): void {
    if (trace) console.log(`event ${event.method} ${JSON.stringify(event.payload).slice(0, 90)}`);
    // Time passes between TKH's events, as it does for the application.
    this.clock.at += 100;
    if (this.tkhUp) void handleTkhEvent(this.engine, event);
  }

  protected tellStatus(c: Conversation): void {
    this.tell({ method: 'agent.status', payload: { conversation: this.row(c), w: this.window } });
  }

  protected tellTurn(c: Conversation, index: number): void {
    this.tell({ method: 'agent.turn', payload: { conversation: c.id, index, turn: toldTurn(c.turns[index]), w: this.window } });
  }

  /** The agent of the ticket's latest run is at work, and may write. */
  working(ticket: number): boolean {
    return this.conversationOf(ticket)?.status === 'busy';
  }

  /** The person can write in the conversation of the ticket's latest run. */
  writable(ticket: number): boolean {
    return !!this.conversationOf(ticket);
  }

  /** The ticket's conversation of its latest run. */
  conversationOf(ticket: number): Conversation | undefined {
    return this.conversations.filter((c) => c.ticket === ticket).at(-1);
  }

  /** A mark no other turn has: T for the agent's turns, P for the person's. */
  protected token(kind = 'T'): string {
    return `${kind}${++this.tokens}`;
  }

  /** The agent writes a turn; one that ends its turn passes on the person's next queued message,
   * with or without an idle between. */
  agentWrites(c: Conversation, kind: Kind, idleBetween: boolean, idleFirst = false): void {
    const index = this.writingAt(c);
    c.turns[index] = agentTurn(kind, this.token());
    const next = kind === 'step' ? undefined : c.queued.shift();
    // TKH may say idle before it tells the turn that ended the agent's work.
    if (idleFirst && kind !== 'step' && next === undefined) {
      c.status = 'idle';
      this.tellStatus(c);
      this.tellTurn(c, index);
      return;
    }
    this.tellTurn(c, index);
    if (kind === 'step') return;
    if (next === undefined || idleBetween) {
      c.status = 'idle';
      this.tellStatus(c);
    }
    if (next !== undefined) this.personTurn(c, next);
  }

  /** Where the agent's next turn goes: after the last one. */
  protected writingAt(c: Conversation): number {
    return c.turns.length;
  }

  protected personTurn(c: Conversation, text: string): void {
    c.turns.push(this.userTurn(text));
    this.tellTurn(c, c.turns.length - 1);
    if (c.status === 'idle') {
      c.status = 'busy';
      this.tellStatus(c);
    }
  }

  /** The person's words as TKH holds them once the agent takes them. */
  protected userTurn(text: string): Turn {
    return textTurn('user', text);
  }

  /** A cancelled agent ends its turn at once, and TKH drops the person's queued messages. */
  protected stopAgent(c: Conversation): void {
    if (c.status !== 'busy') return;
    c.queued = [];
    c.turns.push(textTurn('agent', `Stopped ${this.token()}.`, 'cancelled'));
    this.tellTurn(c, c.turns.length - 1);
    c.status = 'idle';
    this.tellStatus(c);
  }

  /** The person cancels the ticket's run in the application. */
  cancel(ticket: number): void {
    const session = this.engine.sessionFor(ticket);
    const c = this.conversationOf(ticket);
    c?.cancelsAsked.push(this.tkhUp ? c.turns.length : null);
    if (session) void cancelWork(this.engine, session);
  }

  /** The person writes in TKH: at once to an idle agent, else queued until it ends its turn. Gives the words. */
  personWrites(c: Conversation): string {
    const text = `Also handle ${this.token('P')}.`;
    if (c.status === 'busy') c.queued.push(text);
    else this.personTurn(c, text);
    return text;
  }

  /** TKH says busy and idle again, with no new turn. */
  flicker(c: Conversation): void {
    c.status = 'busy';
    this.tellStatus(c);
    c.status = 'idle';
    this.tellStatus(c);
  }

  tkhAway(): void {
    this.tkhUp = false;
    this.engine.setTkh(disconnected);
  }

  /** TKH answers again, restarted with a new window id or not: a new connection, reconciled. */
  tkhBack(restarted: boolean): void {
    if (restarted) this.window = `w${++this.restarts + 1}`;
    this.tkhUp = true;
    this.connection += 1;
    this.engine.setTkh(connected);
    void reconcile(this.engine);
  }

  /** The application quits at this step and starts again from what the store holds. */
  quit(): void {
    this.generation += 1;
    this.connection += 1;
    this.build();
    if (!this.tkhUp) this.engine.setTkh(disconnected);
    void this.reopen(this.engine);
  }

  protected async reopen(engine: Simulation['engine']): Promise<void> {
    await engine.readSessions();
    if (this.tkhUp) await reconcile(engine);
  }

  // ---- The native store and its outbox

  protected save(session: WorkSession, writes: readonly WriteRequest[]): WorkSession[] {
    const stored = this.sessions.find((s) => s.task_id === session.task_id);
    const c = this.conversations.find((c) => c.id === session.conversation);
    const cancels = session.status === 'cancelled' && stored?.status !== 'cancelled';
    if (this.refuseNextSave) {
      this.refuseNextSave = false;
      // The refused cancel is the earliest asked; the next the person makes is another.
      if (cancels) c?.cancelsAsked.shift();
      throw { kind: 'app', message: fullDisk };
    }
    // A cancel counts from the turns TKH held when the person cancelled, or else when the store took
    // it: a turn TKH tells after the person cancelled may be one they wrote since. With TKH away, it
    // counts from those the page knew of: turns it could not hear of were written, as far as it can
    // ever tell, after it.
    const cancelledAt = this.tkhUp ? (c?.cancelsAsked[0] ?? c?.turns.length) : (session.last_turn ?? 0) + 1;
    if (c && cancelledAt !== undefined && cancels) c.cancels.push(cancelledAt);
    // A cancel asked of a run that ended meanwhile never comes to it.
    if (c && isEnded(session)) c.cancelsAsked = [];
    // The record the outbox linked is the store's to keep, whatever the page sent.
    const record = { server_id: stored?.server_id ?? null, server_conversation: stored?.server_conversation ?? '', record_error: stored?.record_error ?? null };
    this.sessions = [{ ...session, ...record, turns_owed: turnsOwedAfter(stored, session) }, ...this.sessions.filter((s) => s.task_id !== session.task_id)];
    for (const write of writes) {
      const pending = this.outbox.filter((o) => o.taskId === session.task_id).map((o) => o.write);
      if (!createsKnownRecord(pending, record.server_conversation, write)) this.outbox.push({ taskId: session.task_id, write });
    }
    this.showOutbox();
    return this.sessions;
  }

  /** Each session shows the writes its outbox still holds, as the native store's do. */
  protected showOutbox(): void {
    this.sessions = this.sessions.map((s) => ({ ...s, pending_writes: this.outbox.filter((o) => o.taskId === s.task_id).map((o) => o.write) }));
  }

  protected turnsSent(taskId: number, conversation: string): WorkSession[] {
    this.sessions = this.sessions.map((s) => (s.task_id === taskId ? { ...s, turns_owed: owedTurnsOf(s).filter((o) => o.conversation !== conversation) } : s));
    return this.sessions;
  }

  /** Sends the outbox's writes in order while the service takes them. */
  flush() {
    let sent = 0;
    let recorded = false;
    while (this.serviceUp && this.outbox.length > 0) {
      const { taskId, write } = this.outbox.shift()!;
      recorded = this.applyWrite(taskId, write) || recorded;
      sent += 1;
    }
    this.showOutbox();
    if (recorded) this.tellSessions();
    return { sent, waiting: this.outbox.length, dropped: 0, owed: 0 };
  }

  /** The store's `work:changed`, as it sends it when a flush gave a run its record: the list as
   * the store holds it when the event goes out in the store's order, as the native side reads and
   * sends it under the sessions' lock, never older than a save it answered before. */
  protected tellSessions(): void {
    if (!this.s) return this.engine.takeSessions(this.sessions);
    const generation = this.generation;
    void this.inTurn('work:changed', true).then(() => {
      if (generation === this.generation) this.engine.takeSessions(this.sessions);
    });
  }

  /** True when the write made a work record. */
  protected applyWrite(taskId: number, write: WriteRequest): boolean {
    const body = write.body as Wire;
    if (write.label === 'work record') {
      const id = 40 + this.records.size;
      const conversation = String(write.record);
      this.records.set(id, { conversation, status: 'running', summary: null, turns: new Map(), puts: [] });
      this.sessions = this.sessions.map((s) =>
        s.task_id !== taskId
          ? s
          : {
              ...s,
              ...(s.conversation === conversation ? { server_id: id, server_conversation: conversation } : {}),
              turns_owed: owedTurnsOf(s).map((o) => (o.conversation === conversation ? { ...o, record: id } : o)),
            },
      );
      return true;
    }
    if (write.path === '/api/work/{session}/') {
      const record = [...this.records.values()].find((r) => r.conversation === write.record);
      if (record) Object.assign(record, body);
    } else if (/^\/api\/tasks\/\d+\/comments\/$/.test(write.path)) {
      this.comments.set(taskId, [...(this.comments.get(taskId) ?? []), String(body.body)]);
    } else if (write.method === 'PATCH' && write.path === `/api/tickets/${taskId}/`) {
      Object.assign(this.tickets.get(taskId)!, body);
    }
    return false;
  }

  // ---- The service

  protected refuseWhileDown(): void {
    if (!this.serviceUp) throw { kind: 'http', status: 503, message: 'Service unavailable.' };
  }

  protected serviceGet(path: string): unknown {
    this.refuseWhileDown();
    const ticket = /^\/api\/tickets\/(\d+)\/$/.exec(path);
    if (ticket) return { ...this.tickets.get(Number(ticket[1])) };
    const turns = /^\/api\/work\/(\d+)\/turns\/$/.exec(path);
    if (turns) return [...(this.records.get(Number(turns[1]))?.turns ?? [])].map(([index, body]) => ({ index, ...body }));
    if (path === '/api/stages/') return stages;
    if (path.endsWith('/code/')) return {};
    return [];
  }

  /** A turn the service got, before it takes or refuses it. */
  protected heardPut(_record: RecordModel, _index: number, _body: Record<string, unknown>): void {}

  protected serviceWrite(method: string, path: string, body: Record<string, unknown>): unknown {
    this.refuseWhileDown();
    const put = /^\/api\/work\/(\d+)\/turns\/(\d+)\/$/.exec(path);
    const record = put ? this.records.get(Number(put[1])) : undefined;
    if (method !== 'PUT' || !put || !record) throw { kind: 'http', status: 404, message: 'Not found.' };
    const index = Number(put[2]);
    record.puts.push(JSON.stringify({ index, body }));
    this.heardPut(record, index, body);
    if (record.turns.get(index)?.final === true) throw { kind: 'http', status: 409, message: 'The turn is final.' };
    record.turns.set(index, body);
    return {};
  }

  // ---- Settling and the rules

  /** Lets every answer and what it sets off run, until nothing is left to schedule. */
  protected async drain(): Promise<void> {
    for (let round = 0; round < 3; round++) {
      await this.s!.waitIdle();
      await new Promise((done) => setTimeout(done, 0));
    }
  }

  /** TKH and the service answer again, every agent ends its turn, and the application's timers
   * (its owed flows and stage moves, the outbox) run, until nothing is left to do. */
  async settle(): Promise<void> {
    await this.drain();
    this.serviceUp = true;
    this.exportFails = false;
    this.tkhMute = false;
    if (!this.tkhUp) this.tkhBack(false);
    await this.drain();
    for (const c of this.conversations) {
      // With an idle before each queued message: the steps play the case without one.
      while (c.status === 'busy') this.agentWrites(c, 'done', true);
    }
    for (let round = 0; round < 3; round++) {
      await this.drain();
      void this.engine.retryOwed();
      void moveOwedStages(this.engine);
      this.flush();
    }
    await this.drain();
  }

  /** Every rule that does not hold, each as "rule: why". */
  brokenRules(): string[] {
    const broken: string[] = [];
    for (const t of simTickets) broken.push(...this.ticketRules(t.id));
    broken.push(...this.recordRules(), ...this.owedRules(), ...this.readRules());
    return broken;
  }

  /**
   * The agent's turns of the ticket that ended a run with an outcome, in order: each the person
   * answered that carries an outcome block, and the last of each conversation. None is one from a
   * cancel until the person takes the run up again; one before a cancel may have been overtaken by
   * it, so it may lack its comment. Also whether the ticket's run ends cancelled.
   */
  protected endedOutcomes(ticket: number): { outcomes: EndedOutcome[]; cancelled: boolean } {
    const outcomes: EndedOutcome[] = [];
    let cancelled = false;
    for (const c of this.conversations.filter((c) => c.ticket === ticket)) {
      const takenUp = (from: number) => c.turns.findIndex((turn, index) => index >= from && turn.role === 'user');
      const stretches = c.cancels.map((from) => ({ from, to: takenUp(from) }));
      const lastCancel = Math.max(-1, ...c.cancels);
      for (const [index, turn] of c.turns.entries()) {
        if (turn.role !== 'agent' || turn.stopReason !== 'end_turn') continue;
        if (stretches.some(({ from, to }) => index >= from && (to < 0 || index < to))) continue;
        const text = turnText(turn);
        const last = index === c.turns.length - 1;
        const answered = c.turns[index + 1]?.role === 'user';
        const hasOutcome = parseOutcome(text).outcome !== null;
        // An answer without an outcome block that TKH said idle after may have been finished before the person wrote.
        if (last || answered) outcomes.push({ token: tokenOf(text)!, text, optional: index < lastCancel || (!last && !hasOutcome) });
      }
      cancelled = stretches.some(({ to }) => to < 0);
    }
    return { outcomes, cancelled };
  }

  protected ticketRules(ticket: number): string[] {
    const broken: string[] = [];
    const { outcomes, cancelled } = this.endedOutcomes(ticket);
    const bodies = this.comments.get(ticket) ?? [];
    const cancelComments = bodies.filter((body) => body.includes(cancelledText)).length;
    const cancels = this.conversations.filter((c) => c.ticket === ticket).reduce((n, c) => n + c.cancels.length, 0);
    if (cancelComments !== cancels) broken.push(`one comment per cancel: ticket ${ticket} has ${cancelComments} for ${cancels} cancels`);
    const posted = bodies.filter((body) => !body.includes(cancelledText)).map((body) => tokenOf(body) ?? body.slice(0, 120));
    if (!inOrderOnce(posted, outcomes)) {
      const expected = outcomes.map((o) => (o.optional ? `(${o.token})` : o.token));
      broken.push(`one comment per outcome: ticket ${ticket} has comments for [${posted.join(', ')}], not [${expected.join(', ')}]`);
    }
    const session = this.sessions.find((s) => s.task_id === ticket);
    const record = session?.server_id == null ? undefined : this.records.get(session.server_id);
    if (cancelled) {
      if (session?.status !== 'cancelled') broken.push(`session follows the cancel: ticket ${ticket}'s session is ${session?.status}`);
      if (record?.status !== 'cancelled') broken.push(`record follows the cancel: ticket ${ticket}'s record is ${record?.status}`);
      return broken;
    }
    const last = outcomes.filter((o) => !o.optional).at(-1);
    if (!last || !session) return [...broken, `last outcome: ticket ${ticket} has no ended run or no session`];
    const outcome = parseOutcome(last.text).outcome;
    const summary = outcome?.result ?? last.text.trim();
    const stage = outcome?.status === 'done' ? doneStage : reviewStage;
    if (session.status !== 'done' || session.summary !== summary) {
      broken.push(`session follows the last outcome: ticket ${ticket}'s session is ${session.status} "${session.summary}", not done "${summary}" (${last.token})`);
    }
    if (record?.status !== 'done' || record.summary !== summary) {
      broken.push(`record follows the last outcome: ticket ${ticket}'s record is ${record?.status} "${record?.summary}", not done "${summary}" (${last.token})`);
    }
    if (this.tickets.get(ticket)?.stage !== stage) {
      broken.push(`stage follows the last outcome: ticket ${ticket} is in stage ${this.tickets.get(ticket)?.stage}, not ${stage} (${last.token})`);
    }
    return broken;
  }

  /** Every record holds every turn TKH holds, whole and final, none sent twice with the same body. */
  protected recordRules(): string[] {
    const broken: string[] = [];
    for (const [id, record] of this.records) {
      const c = this.conversations.find((c) => c.id === record.conversation);
      for (const [index, turn] of this.turnsJudged(c).entries()) {
        const held = record.turns.get(index);
        if (!held) broken.push(`record holds every turn: record ${id} (${record.conversation}) lacks turn ${index}`);
        else if (held.text !== turnText(turn)) broken.push(`record holds every turn whole: record ${id} (${record.conversation}) turn ${index} is ${String(held.text).length} characters, not ${turnText(turn).length}`);
        else if (held.final !== true) broken.push(`record holds every turn final: record ${id} (${record.conversation}) turn ${index} is not final`);
      }
      const twice = record.puts.filter((put, at) => record.puts.indexOf(put) !== at);
      for (const put of new Set(twice)) broken.push(`no turn sent twice: record ${id} got ${put.slice(0, 60)}… more than once`);
    }
    return broken;
  }

  /** The turns of the conversation its record must hold. */
  protected turnsJudged(c: Conversation | undefined): readonly Turn[] {
    return c?.turns ?? [];
  }

  protected owedRules(): string[] {
    const broken = this.sessions.flatMap((s) => owedTurnsOf(s).map((o) => `nothing owed: ticket ${s.task_id} owes the turns of ${o.conversation}`));
    if (this.outbox.length > 0) broken.push(`nothing owed: the outbox holds ${this.outbox.map((o) => o.write.label).join(', ')}`);
    return broken;
  }

  protected readRules(): string[] {
    return [...this.reads].filter(([, n]) => n > 2).map(([key, n]) => `read whole at most twice: connection ${key.split(' ')[0]} read ${key.split(' ')[1]} ${n} times`);
  }
}

export type SimCommand<M extends object> = fc.AsyncCommand<M, object>;

/** A step is checked and run as two scheduled tasks, and the engine may change the model between
 * them (TKH stopping an agent, say): it runs only if it still may. */
export function step<M extends object = Simulation>(name: string, check: (m: M) => boolean, run: (m: M) => void): SimCommand<M> {
  return {
    check,
    run: async (m) => {
      if (check(m)) run(m);
    },
    toString: () => name,
  };
}

export const ticketId = fc.constantFrom(...simTickets.map((t) => t.id));

export const busy = (t: number) => (m: Simulation) => m.working(t);
export const idle = (t: number) => (m: Simulation) => m.writable(t) && m.conversationOf(t)?.status === 'idle';

/** What a schedule's steps are made of: the agents' and the person's turns, and TKH, the store,
 * the service and the application doing as they may. */
export const simSteps = [
  fc.tuple(ticketId, fc.constantFrom<Kind>('step', ...endingKinds), fc.boolean()).map(([t, kind, idleBetween]) =>
    step(`agent ${t} ${kind}${idleBetween ? ' idle' : ''}`, busy(t), (m) => m.agentWrites(m.conversationOf(t)!, kind, idleBetween)),
  ),
  fc.tuple(ticketId, fc.constantFrom<Kind>(...endingKinds)).map(([t, kind]) =>
    step(`agent ${t} ${kind}`, busy(t), (m) => m.agentWrites(m.conversationOf(t)!, kind, false)),
  ),
  ticketId.map((t) => step(`person ${t}`, (m) => m.writable(t), (m) => m.personWrites(m.conversationOf(t)!))),
  ticketId.map((t) => step(`flicker ${t}`, idle(t), (m) => m.flicker(m.conversationOf(t)!))),
  ticketId.map((t) =>
    step(`cancel ${t}`, (m) => busy(t)(m) && isLive(m.engine.sessionFor(t) ?? { status: 'done' }), (m) => m.cancel(t)),
  ),
  fc.constant(step('tkh answers the next request never', (m) => m.tkhUp && !m.tkhMute, (m) => (m.tkhMute = true))),
  fc.constant(step('tkh away', (m) => m.tkhUp, (m) => m.tkhAway())),
  fc.boolean().map((restarted) => step(restarted ? 'tkh restarted' : 'tkh back', (m) => !m.tkhUp, (m) => m.tkhBack(restarted))),
  fc.constant(step('quit', () => true, (m) => m.quit())),
  fc.constant(step('store refuses a save', (m) => !m.refuseNextSave, (m) => (m.refuseNextSave = true))),
  fc.constant(step('service down', (m) => m.serviceUp, (m) => (m.serviceUp = false))),
  fc.constant(
    step('service up', (m) => !m.serviceUp, (m) => {
      m.serviceUp = true;
      m.flush();
    }),
  ),
  fc.constant(step('exports fail', (m) => !m.exportFails, (m) => (m.exportFails = true))),
  fc.constant(step('exports work', (m) => m.exportFails, (m) => (m.exportFails = false))),
];

/** Which of a shrunk schedule's steps ran, as its counterexample names it: with SIM_PATH it replays that schedule. */
const replayPath = process.env.SIM_STEPS || undefined;

/** How a simulation is played: its world, its steps, how many a schedule has, and the make target
 * that replays a seed. */
export interface SimulationPlay<M extends Simulation> {
  world: () => M;
  steps: fc.Arbitrary<SimCommand<M>>[];
  /** How many steps a schedule has at most, and at least (none when not given). */
  commands: { maxCommands: number; minCommands?: number; size?: fc.SizeForArbitrary };
  target: string;
}

/** The schedules' steps: at least `minCommands` generated for each. */
export function scheduleSteps<M extends Simulation>({ steps, commands: { minCommands = 0, ...commands } }: SimulationPlay<M>) {
  const generated = fc.commands(steps, { ...commands, replayPath });
  return minCommands === 0 ? generated : generated.filter((each) => [...each].length >= minCommands);
}

/** Schedules checked against every rule, or against those whose text starts with `rule`. */
function schedules<M extends Simulation>(how: SimulationPlay<M>, rule = '') {
  return fc.asyncProperty(fc.scheduler(), scheduleSteps(how), async (s, steps) => {
    const sim = how.world();
    await sim.begin(s);
    await fc.scheduledModelRun(s, () => ({ model: sim, real: {} }), steps);
    await sim.settle();
    const broken = sim.brokenRules().filter((text) => text.startsWith(rule));
    if (broken.length > 0) throw new Error(`Steps: ${String(steps)}\nBroken rules:\n${broken.join('\n')}`);
  });
}

/** Plays the seed's schedule, or the one `path` names among its shrinks. A failure against one
 * `rule` is not shrunk: the shortest schedule that breaks it may be another fault's; `shrink`
 * false leaves every failure as the seed played it. */
export async function play<M extends Simulation>(how: SimulationPlay<M>, seed: number, path?: string, rule?: string, shrink = true): Promise<void> {
  await fc.assert(schedules(how, rule), {
    seed,
    path,
    numRuns: 1,
    endOnFailure: rule !== undefined || !shrink,
    reporter: (details) => {
      if (!details.failed) return;
      const why = details.errorInstance instanceof Error ? details.errorInstance.message : String(details.errorInstance);
      const report = fc.defaultReportMessage(details) ?? '';
      const steps = /replayPath="([^"]*)"/.exec(report)?.[1];
      const only = rule ? ` SIM_RULE='${rule}'` : '';
      const replay = shrink ? `SEED=${seed} SIM_PATH=${details.counterexamplePath} SIM_STEPS='${steps}'${only}` : `SEED=${seed}`;
      throw new Error(`${report}\n${why}\nReplay: ${replay} ${how.target}`);
    },
  });
}

export const seedsUpTo = (last: number) => Array.from({ length: last }, (_, i) => i + 1);
