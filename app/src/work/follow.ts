// Following runs: TKH's events move each session through its state machine, and after every
// new connection the sessions are reconciled with what TKH really has open.
import { sameJson } from '../lib';
import { listProjects, pathKey, waitUntilLoaded } from '../tkh';
import { takeUpCutStart } from './cutStart';
import type { OpenLists } from './cutStartMatch';
import type { Connection } from './conversation';
import type { WorkEngine } from './engine';
import { catchUpReplacedRuns, endDeleted, finishEndedTurn, finishFlow, finishLateOutcome, heldMessage, loadTranscript } from './finish';
import { parseOutcome } from './outcome';
import { followsConversation, isEnded, isFollowed, isLive, livesIn } from './runs';
import {
  applyConversationStatus,
  applyGates,
  applyTurn,
  closedInTkh,
  deletedInTkh,
  finishedTurn,
  folderWindow,
  isCancelledStart,
  isClosedInTkh,
  isCutStart,
  isEndedByAgent,
  isFinishedAgentTurn,
  isFinishedTurn,
  isoAt,
  latestTurn,
  reconcileWithTkh,
  recordOf,
  resumedSession,
  resumesRun,
  type ConversationRow,
  type Effect,
  type Gates,
  type Turn,
  type WorkSession,
} from './sessions';
import { decideOutcomes, endedTurnsToFinish, mayEndWithOutcome, type OutcomesLook } from './outcomeDecision';
import { saysConversationGone } from './turnWrites';
import { isFarPastTurns, placeTurn, turnText } from './turns';

export interface TkhEvent {
  method?: string;
  payload?: Record<string, unknown> | null;
}

/** Notifications and remembered gates of a transition, then the finish it asks for, within the
 * step: of the agent's ended turn `ended`, the one TKH counts last, and of no other. */
async function runEffects(engine: WorkEngine, session: WorkSession, effects: readonly Effect[], ended: number | null): Promise<void> {
  let finishes = false;
  engine.runEffects(session, effects, {
    gate: (gates) => engine.set.gates(session.conversation, gates as Gates),
    finish: () => (finishes = true),
  });
  if (finishes && ended !== null) await finishEndedTurn(engine, session, { turn: ended });
}

async function saveIfChanged(engine: WorkEngine, before: WorkSession, after: WorkSession): Promise<void> {
  if (after !== before) await engine.saveSession(after);
}

function turnIndex(value: unknown): number | null {
  const index = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof index === 'number' && Number.isInteger(index) && index >= 0 ? index : null;
}

function inWindow(session: WorkSession, w: unknown): WorkSession {
  return typeof w === 'string' && w !== '' && w !== session.window ? { ...session, window: w } : session;
}

/**
 * TKH says idle while the page lacks the conversation's last turn: none came by event, or turns
 * were written after the one it holds (TKH's count, or the last turn the session caught up to at a
 * connection, is past it).
 */
function idleUnseen(engine: WorkEngine, session: WorkSession, row: ConversationRow): boolean {
  return engine.heard.tookShortOf(row.id, latestTurn(session.last_turn, row) ?? 0);
}

/**
 * TKH says idle while an ended turn of the agent before the one it counts last, which the person
 * answered, may carry an outcome not on record, or such a turn was not heard on this connection:
 * the finish of that one went unheard, or could not read it, so the idle finishes them all in
 * order, as decided from the conversation's turns.
 */
function idleOwesEarlier(engine: WorkEngine, session: WorkSession, row: ConversationRow): boolean {
  const last = engine.heard.countedLast(row.id, row);
  if (!last) return false;
  const { turns } = engine.heard.of(row.id);
  const held = Array.from({ length: last.index + 1 }, (_, index) => turns.get(index));
  const from = (finishedTurn(session) ?? -1) + 1;
  // A turn not heard on this connection may be such a turn, past the brief and answered before the
  // last: the decision reads them.
  if (held.slice(Math.max(from, 1), last.index - 1).some((turn) => turn === undefined)) return true;
  return endedTurnsToFinish(session, held as Turn[], from).some((index) => index < last.index);
}

/** TKH's row says the followed run's agent works no more. */
function idleOfFollowed(session: WorkSession, row: ConversationRow | undefined): row is ConversationRow {
  return row?.status === 'idle' && isFollowed(session);
}

/** TKH's idle is decided from the conversation's turns rather than from the last one told. */
function idleDecides(engine: WorkEngine, session: WorkSession, row: ConversationRow): boolean {
  return idleOfFollowed(session, row) && (idleUnseen(engine, session, row) || idleOwesEarlier(engine, session, row));
}

async function onStatus(engine: WorkEngine, row: ConversationRow, w: unknown): Promise<void> {
  engine.uploader.statusChanged(row.id);
  const found = engine.sessionOf(row.id);
  if (!found) return row.status === 'idle' ? finishLateOutcome(engine, row.id, latestTurn(null, row) ?? -1) : undefined;
  if (idleDecides(engine, found, row) && (await finishIfEnded(engine, inWindow(found, w), { row }))) return;
  if (await applyStatus(engine, row, w)) return;
  // The store kept nothing of it: it is told again once saving works, unless a later status came.
  engine.owe(found.task_id, `status ${row.id}`, () =>
    engine.inTurn(row.id, async () => {
      if (engine.heard.row(row.id) === row) await onStatus(engine, row, w);
    }),
  );
}

/** False when the store refused the changed session; its effects then wait with it. */
async function applyStatus(engine: WorkEngine, row: ConversationRow, w: unknown): Promise<boolean> {
  const found = engine.sessionOf(row.id);
  if (!found) return true;
  const last = engine.heard.countedLast(row.id, row);
  const { session, effects } = applyConversationStatus(inWindow(found, w), row, last?.turn ?? null, engine.now());
  if (!sameJson(session, found) && (await engine.saveSession(session))) return false;
  await runEffects(engine, session, effects, last?.index ?? null);
  // TKH's word on the agent may end the person's cancel, or owe it again.
  await engine.settleCancel(session.task_id);
  return true;
}

/** The turns of the conversation that TKH's row or the session's last turn account for. */
function knownTurns(engine: WorkEngine, conversation: string, session: WorkSession | undefined): number {
  return (latestTurn(session?.last_turn ?? null, engine.heard.row(conversation)) ?? -1) + 1;
}

async function onTurn(engine: WorkEngine, conversation: string, index: number, turn: Turn): Promise<void> {
  const found = engine.sessionOf(conversation);
  if (isFarPastTurns(knownTurns(engine, conversation, found), index)) {
    // Such an index is not to be believed: the conversation is read from TKH again instead.
    if (found) await loadTranscript(engine, found);
    return;
  }
  const told = engine.heard.cursor(conversation);
  // Turns came that the run never heard, since this page started or before it knew the run: the
  // person may have answered an outcome among them, or before the one this turn answers.
  if (found && !heardByRun(found, told) && isLive(found) && mayAnswerUnheard(found, index, turn)) await finishAnsweredBefore(engine, found, index);
  // The person answered the agent's ended turn before TKH said idle: that outcome is recorded first.
  else if (found && turn.role === 'user' && answersUnrecorded(found, told, index)) await finishEndedTurn(engine, found, { turn: index - 1, answered: true });
  engine.heard.took(conversation, index, turn);
  // Where it goes is the uploader's to find: a run a start replaced still owes its turns.
  void engine.uploader.uploadTurn(conversation, index, turn);
  engine.set.transcript(conversation, (turns) => placeTurn(turns, index, turn));
  const unheard = found && isEnded(found) ? await takenUpUnheard(engine, found, index) : null;
  // A save still out, as a cancel, may yet be refused: the turn is decided on the store's answer.
  if (found && engine.savesOut(found.task_id)) await engine.savesAnswered(found.task_id);
  const current = engine.sessionOf(conversation);
  // A run a start replaced may owe the outcome of a take-up written before the start.
  if (!current) return finishLateOutcome(engine, conversation, turn.role === 'user' ? index - 1 : index);
  // The person took the ended run up again in TKH, or its agent wrote its outcome again: it is
  // followed from here as a live one. The person's turn may be one this page never heard.
  const goesOn = resumesRun(current, index, turn) || rewritesOutcome(current, index, turn, told);
  // Turns never heard that could not be read are left for the next look at the ended run to read:
  // the person may have taken it up among them, before the turn told now.
  if (unheard === 'unread') return;
  const takenAt = isEnded(current) && typeof unheard === 'number' ? unheard : goesOn ? index : null;
  const taken = takenAt !== null ? resumedSession(current, conversation, engine.now(), takenAt) : current;
  const updated = applyTurn(taken, index, turn, engine.now());
  if ((await engine.saveSession(updated)) && takenAt !== null) return oweTakeUp(engine, current, takenAt);
  // Taken up among turns never heard: the outcomes the person answered since are owed as well,
  // also while the agent works on past them.
  if (takenAt !== null && takenAt < index) {
    const look = { from: takenAt, takenUp: true };
    if (!idleOfFollowed(updated, engine.heard.row(conversation))) return finishAnsweredBefore(engine, updated, index, look);
    if (await finishIfEnded(engine, updated, look)) return;
  }
  const row = engine.heard.row(conversation);
  if (row?.status === 'idle' && turn.stopReason && (latestTurn(null, row) ?? index) === index) {
    // TKH said idle before this last turn came: the idle's own decision, as when it comes after it.
    if (idleDecides(engine, updated, row) && (await finishIfEnded(engine, updated, { row }))) return;
    const moved = applyConversationStatus(updated, row, turn, engine.now());
    // A run whose agent was cut short at a cancel ended with it.
    if (isEnded(moved.session) && !isEnded(updated)) await engine.saveSession(moved.session);
    else await runEffects(engine, updated, moved.effects, index);
  }
}

/** The person's turn `index` may answer an outcome of the agent not on record: the one told just
 * before it, or, with none told since this page started, the run's last turn, whose finish a quit
 * may have cut short. */
function answersUnrecorded(session: WorkSession, told: { index: number; turn: Turn } | undefined, index: number): boolean {
  const answered = index - 1;
  const may = told ? told.index === answered && mayEndWithOutcome(told.turn) : session.last_turn === answered && answered > 0;
  return may && !isFinishedTurn(session, answered);
}

/** The run took the turn told last: its session counts it. One told before the stored sessions were
 * read, or whose save the store refused, it never took. */
function heardByRun(session: WorkSession, told: { index: number } | undefined): boolean {
  return told !== undefined && told.index <= (session.last_turn ?? -1);
}

/** The first turn told since this page started that the run takes, `index`, came past turns it never
 * heard among which, or with which, the person may have answered an outcome: past the run's last
 * turn, whose finish a quit may have cut short, right after it when the session counts turns past
 * the agent's first one after the outcome on record (a connection stores the turns TKH counts
 * before it finishes the outcomes among them), or, with none since the prompt, past the agent's
 * first turn. */
function mayAnswerUnheard(session: WorkSession, index: number, turn: Turn): boolean {
  if (typeof session.last_turn === 'number') return index > session.last_turn + (session.last_turn > (finishedTurn(session) ?? 0) + 1 ? 0 : 1);
  return index > (turn.role === 'user' ? 1 : 2);
}

/** A turn of the ended run came past turns this page never heard, written while TKH was away, or
 * past one TKH told while no run was known for it, as before the stored sessions were read: the
 * person may have taken the run up again among them. Gives the index of the person's turn that did,
 * or 'unread' when they could not be read. */
async function takenUpUnheard(engine: WorkEngine, ended: WorkSession, index: number): Promise<number | null | 'unread'> {
  const known = ended.last_turn ?? -1;
  // A take-up TKH told is the first only when every turn before it past the run's last was heard.
  const heard = new Map(engine.heard.after(ended.conversation, known));
  for (let at = known + 1, turn = heard.get(at); at < index && turn; at += 1, turn = heard.get(at)) if (resumesRun(ended, at, turn)) return at;
  if (index <= known + 1) return null;
  let turns: Turn[];
  try {
    turns = await readInFolderWindow(engine, ended);
  } catch {
    return 'unread';
  }
  const takenAt = turns.findIndex((turn, at) => at > known && at < index && resumesRun(ended, at, turn));
  return takenAt >= 0 ? takenAt : null;
}

/** The conversation's turns as TKH holds them, in the window TKH has on the run's folder now when
 * the stored one names none of TKH's windows any more, as after TKH restarted. */
async function readInFolderWindow(engine: WorkEngine, session: WorkSession): Promise<Turn[]> {
  try {
    return await engine.readConversation(session.window, session.conversation);
  } catch (error) {
    const now = await engine.windowMoved(session, error);
    if (!now) throw error;
    return engine.readConversation(now, session.conversation);
  }
}

/** The ended run as the store still holds it, not ended anew since: an end at a later turn may
 * come within the same moment. */
function endedAsBefore(engine: WorkEngine, ended: WorkSession): WorkSession | undefined {
  const current = engine.sessionFor(ended.task_id);
  const same =
    current?.conversation === ended.conversation && current.status === ended.status && current.ended_at === ended.ended_at && current.finished_turn === ended.finished_turn;
  return same ? current : undefined;
}

/** The store refused the take-up of the ended run at turn `index`: the run is taken up once saving
 * works, and finished from there if its agent stopped meanwhile. */
function oweTakeUp(engine: WorkEngine, ended: WorkSession, index: number): void {
  engine.owe(ended.task_id, `take up ${ended.conversation}`, () =>
    engine.inTurn(ended.conversation, async () => {
      const current = endedAsBefore(engine, ended);
      if (!current) return;
      const resumed = resumedSession(current, ended.conversation, engine.now(), index);
      if (await engine.saveSession(resumed)) return oweTakeUp(engine, ended, index);
      await finishIfEnded(engine, resumed, { from: index });
    }),
  );
}

/** TKH tells the turn whose outcome the done run recorded again, with other text than it told
 * before: the agent wrote it again, and the run goes on from it. */
function rewritesOutcome(session: WorkSession, index: number, turn: Turn, told: { index: number; turn: Turn } | undefined): boolean {
  return session.status === 'done' && index === finishedTurn(session) && told?.index === index && isFinishedAgentTurn(turn) && turnText(told.turn) !== turnText(turn);
}

async function onGates(engine: WorkEngine, conversation: string, gates: Gates): Promise<void> {
  // Kept even before a start has taken the conversation: an agent can ask at once.
  engine.set.gates(conversation, gates);
  const found = engine.sessionOf(conversation);
  if (!found) return;
  const { session, effects } = applyGates(found, gates, engine.now());
  await saveIfChanged(engine, found, session);
  await runEffects(engine, session, effects, null);
}

async function onClosed(engine: WorkEngine, conversation: string): Promise<void> {
  const found = engine.sessionOf(conversation);
  if (!found || !isLive(found)) return;
  const paused = { ...found, status: 'paused', error: closedInTkh, last_event_at: isoAt(engine.now()) };
  if (await engine.saveSession(paused)) return;
  await finishClosed(engine, paused);
}

/** TKH's row of a conversation it closed, which counts `turns` when they were read since: its agent
 * works no more, as if TKH had said it idle. */
function closedRow(id: string, turns?: number): ConversationRow {
  return turns === undefined ? { id, status: 'idle' } : { id, status: 'idle', turns };
}

/** TKH closed the conversation, as it told or a connection found: what its agent wrote, finished
 * or not, is all its record will get. Its last turn may have ended the run; TKH no longer knowing
 * it, it ends as deleted. A read TKH fails otherwise is owed: tried again by the timer while the
 * application is open, and by each connection's look. */
function finishClosed(engine: WorkEngine, session: WorkSession, look: EndedLook = {}): Promise<boolean> {
  const row = closedRow(session.conversation);
  engine.heard.gaveRow(row);
  return finishIfEnded(engine, session, { ...look, row });
}

/** The run of a conversation TKH deleted: finished from the turn its agent ended it with before it
 * went, else ended as deleted. */
async function endGone(engine: WorkEngine, session: WorkSession): Promise<void> {
  const endedTurn = await turnEndedBeforeItWent(engine, session);
  if (endedTurn !== null) await finishEndedTurn(engine, session, { turn: endedTurn });
  else if (await endDeleted(engine, session)) oweEndGone(engine, session);
}

/** The store refused the end of a run whose conversation TKH no longer knows: it is ended again
 * once owed flows run, as nothing TKH says of the conversation will bring it back. */
function oweEndGone(engine: WorkEngine, session: WorkSession): void {
  engine.owe(session.task_id, finishFlow(session.conversation), () =>
    engine.inTurn(session.conversation, async () => {
      const current = engine.sessionFor(session.task_id);
      if (current?.conversation === session.conversation && isLive(current)) await endGone(engine, { ...current, window: session.window });
    }),
  );
}

/** TKH's row of a conversation, decided in the conversation's turn. */
export function hearStatus(engine: WorkEngine, row: ConversationRow, w: unknown): Promise<void> {
  return engine.inTurn(row.id, () => onStatus(engine, row, w));
}

/**
 * Hands TKH's event to its conversation's steps, which take one event at a time in the order TKH
 * sent them. TKH's row is remembered at once: it is TKH's latest word on the conversation.
 */
export function handleTkhEvent(engine: WorkEngine, { method, payload }: TkhEvent): Promise<void> {
  const body = payload ?? {};
  const { conversation } = body;
  switch (method) {
    case 'agent.status': {
      const row = conversation as ConversationRow | undefined;
      if (typeof row?.id !== 'string' || !row.id) break;
      engine.heard.gaveRow(row);
      return hearStatus(engine, row, body.w);
    }
    case 'agent.turn': {
      const turn = body.turn as Turn | undefined;
      const index = turnIndex(body.index);
      if (typeof conversation !== 'string' || !conversation || !turn || index === null) break;
      // Taken as soon as told, as its row is: what was read of it before is old, while a read
      // asked since holds the turn, even before the turn's step runs.
      engine.heard.told(conversation, index, turn);
      engine.settleFollowUpsHeard(conversation);
      return engine.inTurn(conversation, () => onTurn(engine, conversation, index, turn));
    }
    case 'agent.gate.pending': {
      const gates = body.gates as Gates | undefined;
      if (typeof conversation !== 'string' || !gates) break;
      return engine.inTurn(conversation, () => onGates(engine, conversation, gates));
    }
    case 'agent.closed':
      if (typeof conversation !== 'string') break;
      return engine.inTurn(conversation, () => onClosed(engine, conversation));
  }
  return Promise.resolve();
}

type Rows = { conversations?: ConversationRow[] } | null;

/** The window's open conversations, and its closed ones when the runs followed there, in
 * `conversations`, or the ended runs there that TKH does not list open, in `ended`, may be among them. */
async function windowLists(engine: WorkEngine, w: string, conversations: readonly string[], ended: readonly string[]) {
  const before = engine.heard.rows();
  const read = () =>
    waitUntilLoaded(() => engine.tkhClient.request<Rows>('agent.conversations', { w }), {
      forMs: 30_000,
      everyMs: 250,
      sleep: engine.sleep,
      now: engine.now,
    }).then((reply) => reply?.conversations ?? []);
  let open: ConversationRow[];
  try {
    open = await read();
  } catch {
    return { open: undefined, closed: undefined };
  }
  // Only the runs followed here, and ended ones not listed open, can have been closed meanwhile.
  const unlisted = ended.filter((c) => !open.some((row) => row.id === c));
  if (conversations.length === 0 && unlisted.length === 0) return { open: engine.heard.keepListed(open, before), closed: undefined };
  const readClosed = () =>
    engine.tkhClient.request<{ conversations?: { id: string }[] } | null>('agent.closedList', { w }).then((reply) => reply?.conversations ?? []);
  let closed: { id: string }[] | undefined;
  try {
    closed = await readClosed();
    const known = new Set([...open, ...closed].map((c) => c.id));
    // The first read may have come before TKH finished reading the folder; one closed since is
    // listed closed only in a closed list read after it.
    if (conversations.some((c) => c && !known.has(c))) [open, closed] = [await read(), await readClosed()];
  } catch {
    closed = undefined;
  }
  // A closed conversation's agent writes no more: TKH's row of it from before is no longer its word.
  engine.heard.keepListed((closed ?? []).map(({ id }) => closedRow(id)), before);
  // The closed list, read after the open one, is the newer word on one TKH closed in between.
  const closedIds = new Set((closed ?? []).map(({ id }) => id));
  return { open: engine.heard.keepListed(open.filter((row) => !closedIds.has(row.id)), before), closed };
}

/** How a run's ended turns are looked for: `row` says the agent no longer works (TKH's idle row,
 * by default). */
interface EndedLook extends OutcomesLook {
  row?: ConversationRow;
}

/**
 * A run whose agent ended its turn while nobody listened is finished now, within the step, from its
 * turns, the last of which the session shows first, each ended when the agent wrote it. One
 * replaced while its turns were read is left alone; one whose turns could not be read is read
 * again later. True when the finish began.
 */
async function finishIfEnded(engine: WorkEngine, session: WorkSession, look: EndedLook = {}): Promise<boolean> {
  const { conversation } = session;
  const { row = engine.heard.row(conversation), from = (finishedTurn(session) ?? -1) + 1 } = look;
  if (!idleOfFollowed(session, row)) return false;
  let read: Turn[];
  try {
    read = await engine.readConversation(session.window, conversation);
  } catch (error) {
    // TKH no longer knows it: reading it again gives nothing more.
    if (saysConversationGone(error)) await endGone(engine, session);
    else oweFinish(engine, session, look);
    return false;
  }
  const current = engine.sessionFor(session.task_id);
  if (!followsConversation(current, conversation)) return false;
  const decided = decideOutcomes({ ...current, window: session.window }, read, row, engine.now(), { ...look, from });
  if (!decided) return false;
  const { session: caughtUp, finishes } = decided;
  engine.heard.took(conversation, caughtUp.last_turn ?? 0, read[caughtUp.last_turn ?? 0]);
  // A finish before the last turn decided ends the run there unless the store holds the turns past
  // it: when the store refused them, the finishes are decided again once saving works.
  const refused = await engine.saveSession(caughtUp);
  if (refused && (finishes.length === 0 || finishes.some((ask) => ask.turn < (caughtUp.last_turn ?? 0)))) oweFinish(engine, session, look);
  else for (const ask of finishes) await finishEndedTurn(engine, caughtUp, ask);
  return true;
}

/** Reads the conversation again once owed flows run, as a refused finish is done again, judged by
 * TKH's latest row then: a status told meanwhile, or a list that found the conversation closed,
 * says where the run stands now. */
function oweFinish(engine: WorkEngine, session: WorkSession, look: EndedLook): void {
  engine.owe(session.task_id, finishFlow(session.conversation), () =>
    engine.inTurn(session.conversation, async () => {
      const current = engine.sessionFor(session.task_id);
      if (current?.conversation === session.conversation) await finishIfEnded(engine, current, { ...look, row: engine.heard.row(session.conversation) });
    }),
  );
}

/** What TKH has open, as read after a connection. */
interface TkhLists extends OpenLists {
  closed: ReadonlyMap<string, readonly { id: string }[]>;
  /** The connection TKH gave the lists on. */
  connection: Connection;
}

/**
 * One session's step, on the session as it stands when the lists have come: a run that finished
 * or changed while they were read is neither set back nor finished twice; `look` says where its
 * ended turns are looked for.
 */
async function reconcileSession(engine: WorkEngine, followed: WorkSession, lists: TkhLists, look: EndedLook = {}): Promise<void> {
  // A start under way settles its session itself; the run it would replace is looked at as any.
  if (engine.starting.has(followed.task_id) && isCutStart(followed)) return;
  const current = engine.sessionFor(followed.task_id);
  if (!current || current.conversation !== followed.conversation) return;
  if (isCutStart(current) || isCancelledStart(current)) {
    const taken = await takeUpCutStart(engine, current, lists);
    // Its ticket or its folder's lists could not be read: the timer looks again, as this connection did.
    if (!taken || isCutStart(taken)) return oweListing(engine, current.task_id, 'cut start');
    // Taken up, the run is a step of its conversation, after a Cancel the person clicked meanwhile.
    // One ended with why, or cancelled with none found, has nothing left to look at.
    if (taken.conversation) await engine.inTurn(taken.conversation, () => lookAtRunAsStored(engine, taken, lists, look));
    return;
  }
  // Ended while the lists were read, as another look found it: looked at as every ended run, for
  // the turns the person or the agent wrote since.
  if (!isFollowed(current)) return lookAtEndedRun(engine, current, lists);
  const [{ session, effects }] = reconcileWithTkh([current], lists.windows, lists.open, engine.now(), lists.closed);
  // Listed neither open nor closed, the conversation is gone from TKH: what its record holds is all
  // there will be of it, whether or not the store takes the run's end.
  if (session.status === 'cancelled' && session.error === deletedInTkh) {
    forgotten(engine, session.conversation, lists.connection);
    return endGone(engine, { ...current, window: session.window });
  }
  if (!sameJson(session, current)) await engine.saveSession(session);
  await runEffects(engine, session, effects, null);
  if (isLive(session)) await finishIfEnded(engine, session, look);
  else if (isClosedInTkh(session)) await finishClosed(engine, session, look);
  if (isLive(session)) await finishAnsweredUnheard(engine, session);
}

/**
 * The person answered an outcome of the agent while nobody listened, and TKH passed it on with no
 * idle between: the agent works on, and no idle will end that turn. Its outcome is finished now, from
 * the turns past the one on record: one heard before, whose finish a quit or TKH going away cut short,
 * may be among them.
 */
async function finishAnsweredUnheard(engine: WorkEngine, session: WorkSession): Promise<void> {
  const row = engine.heard.row(session.conversation);
  // Such an outcome is an agent's turn past the prompt, with the person's after it.
  const first = Math.max((finishedTurn(session) ?? -1) + 1, 1);
  if (row?.status !== 'busy' || typeof row.turns !== 'number' || row.turns < first + 2) return;
  await finishAnsweredBefore(engine, session, row.turns - 1);
}

/** Finishes the outcomes the person answered among the conversation's turns before `last`, as TKH
 * holds them now; a read that fails, or a catch-up the store refuses, is owed. */
async function finishAnsweredBefore(engine: WorkEngine, session: WorkSession, last: number, look: OutcomesLook = {}): Promise<void> {
  let turns: Turn[];
  try {
    turns = (await engine.readConversation(session.window, session.conversation)).slice(0, last + 1);
  } catch {
    oweAnsweredLook(engine, session);
    return;
  }
  const current = engine.sessionFor(session.task_id);
  if (!livesIn(current, session.conversation)) return;
  // The last one is the agent's still, or came by event.
  const decided = decideOutcomes(current, turns, null, engine.now(), look);
  if (!decided) return;
  const { session: caughtUp, finishes } = decided;
  if (!sameJson(caughtUp, current) && (await engine.saveSession(caughtUp))) return oweAnsweredLook(engine, current);
  for (const ask of finishes) await finishEndedTurn(engine, caughtUp, ask);
}

/** The turns could not be read, or the store refused the run caught up to them: they are read again
 * once owed flows run, and the run's outcomes finished from them as TKH then says where it stands. A
 * later finish of the run waits behind it. */
function oweAnsweredLook(engine: WorkEngine, session: WorkSession): void {
  engine.owe(session.task_id, finishFlow(session.conversation), () =>
    engine.inTurn(session.conversation, async () => {
      const current = engine.sessionFor(session.task_id);
      if (!livesIn(current, session.conversation)) return;
      if (await finishIfEnded(engine, current)) return;
      if (engine.heard.row(current.conversation) !== undefined) return finishAnsweredUnheard(engine, current);
      // TKH gave no row of it on this connection: the last turn it told says how far to look.
      const told = engine.heard.after(current.conversation, -1).at(-1)?.[0];
      if (told !== undefined) await finishAnsweredBefore(engine, current, told);
    }),
  );
}

/** The agent's ended turn whose outcome is not on record yet, when the agent had ended its run
 * before its conversation went: TKH last said it stopped after that turn of its own, which this
 * page holds, or, with none told since a restart, the record's copy of the run's last turn carries
 * the agent's outcome block. Null when the agent had not ended. */
async function turnEndedBeforeItWent(engine: WorkEngine, session: WorkSession): Promise<number | null> {
  const told = engine.heard.cursor(session.conversation);
  const last = told?.index ?? session.last_turn ?? 0;
  if (last < (session.last_turn ?? 0) || isFinishedTurn(session, last)) return null;
  if (told) return engine.heard.row(session.conversation)?.status === 'idle' && isEndedByAgent(told.turn) ? last : null;
  const kept = await heldMessage(engine, session, last);
  return kept !== null && parseOutcome(kept).outcome !== null ? last : null;
}

/** TKH no longer knows the conversation, as its lists on `connection` told: the store owes its
 * turns no more once its record is sealed. */
function forgotten(engine: WorkEngine, conversation: string, connection: Connection): void {
  engine.heard.gone(conversation, connection);
  void engine.uploader.catchUp(conversation);
}

/**
 * An ended run whose conversation TKH lists with more turns than the run had. One of them the
 * person's, written after the run ended: it was taken up again and is followed from there, and
 * finished once it has ended again. Else the agent wrote on after a cancel or a failure: those turns
 * reach its record. Either way the conversation is read once, and not again until TKH lists more.
 */
async function lookAtEndedRun(engine: WorkEngine, ended: WorkSession, lists: TkhLists): Promise<void> {
  const window = folderWindow(ended, lists.windows);
  const row = window ? lists.open.get(window.w)?.find((r) => r.id === ended.conversation) : undefined;
  const closed = !row && !!window && firstLookClosed(engine, ended, lists.closed.get(window.w));
  const seen = (ended.last_turn ?? 0) + 1;
  if (!window || !(closed || (typeof row?.turns === 'number' && row.turns > seen))) return;
  let turns: Turn[];
  try {
    turns = await engine.readConversation(window.w, ended.conversation);
  } catch {
    // Looked at again with the owed flows, a closed one too, as it was not read.
    return oweLook(engine, ended, lists);
  }
  // Closed, its agent writes no more.
  if (closed) engine.heard.gaveRow(closedRow(ended.conversation, turns.length));
  const current = engine.sessionFor(ended.task_id);
  if (!current || current.conversation !== ended.conversation || !isEnded(current) || turns.length <= seen) return;
  const placed = { ...current, window: window.w };
  // The turns before the person's that took the run up are the ended run's: its outcome is on record.
  // Judged against the run as it stands now: a cancel since may have ended it later than the look saw.
  const takenAt = turns.findIndex((turn, index) => index >= seen && resumesRun(current, index, turn));
  if (takenAt >= 0) {
    if (await engine.saveSession(resumedSession(placed, current.conversation, engine.now(), takenAt))) return oweLook(engine, current, lists);
    return reconcileSession(engine, engine.sessionFor(current.task_id) ?? current, lists, { from: takenAt, takenUp: true });
  }
  // The run's last turn is TKH's last: the store owes the turns past it to the record until it
  // holds them final, and the next connection reads the conversation only for turns past that.
  const lastIndex = turns.length - 1;
  const caughtUp = applyTurn(placed, lastIndex, turns[lastIndex], engine.now());
  if (await engine.saveSession(caughtUp)) return oweLook(engine, current, lists);
  // A run with no record has nowhere to send them.
  if (recordOf(caughtUp, caughtUp.conversation) !== null) await engine.uploader.uploadAllTurns(caughtUp);
}

/** A look at the run as the store holds it in its conversation now, as a connection looks at it;
 * one the ticket no longer holds there is looked at as the ended run it was given as. */
function lookAtRunAsStored(engine: WorkEngine, run: WorkSession, lists: TkhLists, look: EndedLook = {}): Promise<void> {
  const stored = engine.sessionFor(run.task_id);
  if (stored?.conversation === run.conversation) return reconcileSession(engine, stored, lists, look);
  return lookAtEndedRun(engine, run, lists);
}

/** The store refused what the look found: it looks again once saving works, from where the run
 * stood then, as turns told since may have moved its last turn past the person's; not once the
 * run ended anew. A closed conversation it read counts as unread until then. */
function oweLook(engine: WorkEngine, ended: WorkSession, lists: TkhLists): void {
  engine.heard.closedReadLost(ended.conversation);
  engine.owe(ended.task_id, `look ${ended.conversation}`, () =>
    engine.inTurn(ended.conversation, async () => {
      if (endedAsBefore(engine, ended)) await lookAtEndedRun(engine, ended, lists);
    }),
  );
}

/**
 * TKH lists the ended run's conversation closed, and this page has not read it so: read once in the
 * page's life, as a closed list counts no turns. Its agent writes no more, but may have written on
 * after the end while nobody listened, or the person may have taken the run up again before
 * closing it.
 */
function firstLookClosed(engine: WorkEngine, ended: WorkSession, closed: readonly { id: string }[] | undefined): boolean {
  return !!closed?.some((c) => c.id === ended.conversation) && engine.heard.readWhileClosed(ended.conversation);
}

/** A look at one session, a step of its conversation that stands alone: a failure leaves the others
 * to theirs, and a slow one holds no other conversation's. */
function lookAlone(engine: WorkEngine, session: WorkSession, look: () => Promise<void>): Promise<void> {
  // A failed one is looked at again at the next connection.
  return engine.inTurn(session.conversation, look).catch(() => {});
}

/** After a new connection: where each live or paused session stands in TKH now, which ended runs
 * the person took up again there, then the turns their records are still owed. */
export async function reconcile(engine: WorkEngine): Promise<void> {
  const sameConnection = !engine.beginReconciling();
  void engine.loadCatalog();
  await lookInTkh(engine, engine.sessions);
  await engine.settleCancels();
  void engine.settleFollowUps();
  void catchUpReplacedRuns(engine);
  await engine.uploader.sendOwed(sameConnection);
}

/** Looks at the sessions' runs in TKH's lists. Those whose lists TKH did not give are looked at
 * again with the owed flows while TKH stays connected; a new connection looks at every run. */
async function lookInTkh(engine: WorkEngine, sessions: readonly WorkSession[]): Promise<void> {
  const unlisted = await reconcileFollowedAndEnded(engine, sessions).catch(() => sessions);
  for (const session of unlisted) oweListing(engine, session.task_id, `lists ${session.conversation}`);
}

/** The ticket's session is looked at again on lists read then: those of the look that failed may
 * lack a folder's, and the flow owed would wait on them for ever, holding the ticket's other flows. */
function oweListing(engine: WorkEngine, taskId: number, name: string): void {
  engine.owe(taskId, name, async () => {
    const current = engine.sessionFor(taskId);
    if (current && engine.tkh?.status === 'connected') await lookInTkh(engine, [current]);
  });
}

/** A start's look at the run it would replace, as a connection looks at it: where the run stands in
 * TKH, and what its turns owe, are decided before the start takes its place. False when TKH did not
 * give the lists of its folder, or went away meanwhile, which leaves what the run owes to the next
 * connection's look. */
export async function lookAtRun(engine: WorkEngine, session: WorkSession): Promise<boolean> {
  const connection = engine.heard.current;
  const unlisted = await reconcileFollowedAndEnded(engine, [session]).catch(() => [session]);
  return unlisted.length === 0 && engine.heard.current === connection;
}

/** Gives the sessions whose folder's lists TKH did not give. */
async function reconcileFollowedAndEnded(engine: WorkEngine, sessions: readonly WorkSession[]): Promise<readonly WorkSession[]> {
  // A cancelled start may hold a conversation TKH started that no record knows yet.
  const followed = sessions.filter((s) => isFollowed(s) || isCancelledStart(s));
  // One list of each folder's window shows them all, however many runs ended there.
  const ended = sessions.filter((s) => isEnded(s) && s.conversation);
  if (followed.length === 0 && ended.length === 0) return [];
  const connection = engine.heard.current;
  const windows = (await listProjects(engine.tkhClient)).filter((p) => p.window).map((p) => ({ w: p.window as string, path: p.path }));
  const openLists = new Map<string, ConversationRow[]>();
  const closedLists = new Map<string, { id: string }[]>();
  const unlisted: WorkSession[] = [];
  await Promise.all(
    windows.map(async ({ w, path }) => {
      const inFolder = (s: WorkSession) => pathKey(s.window_path) === pathKey(path);
      const here = followed.filter(inFolder);
      const endedHere = ended.filter(inFolder);
      if (here.length === 0 && endedHere.length === 0) return;
      const tails = endedHere.filter((s) => !engine.heard.wasReadClosed(s.conversation));
      const { open, closed } = await windowLists(engine, w, here.map((s) => s.conversation), tails.map((s) => s.conversation));
      if (open) openLists.set(w, open);
      else unlisted.push(...here, ...endedHere);
      if (closed) closedLists.set(w, closed);
      // A run TKH does not list open may be closed or deleted: without the closed list, a later look tells.
      else if (open) unlisted.push(...[...here, ...tails].filter((s) => !open.some((row) => row.id === s.conversation)));
    }),
  );
  const lists = { windows, open: openLists, closed: closedLists, connection };
  await Promise.all([
    ...followed.map((session) => lookAlone(engine, session, () => reconcileSession(engine, session, lists))),
    ...ended.map((session) => lookAlone(engine, session, () => lookAtRunAsStored(engine, session, lists))),
  ]);
  return unlisted;
}
