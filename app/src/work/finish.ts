// Finishing a run and the person's actions on it: the agent's last message is read from TKH,
// its outcome recorded (comment with the branch line, stage move, spin-offs) and the session
// ended; runs can be cancelled, brought forward and opened in TKH, and their turns loaded.
import { api, type WriteRequest } from '../api';
import { errorText } from '../errors';
import { branchLine } from '../git';
import type { Ticket } from '../tickets';
import { isTkhError, sessionBranchState } from '../tkh';
import { autopilotMove, pauseForOwner } from './autopilot';
import { cancelOverFinish, countedAtCancel } from './decide';
import { afterUnread, lateOutcome, replacedRunOwes, type Unread } from './outcomeDecision';
import type { FinishAsk, WorkEngine } from './engine';
import { parseOutcome, parseSummaryBlocks, outcomeComment, outcomeMove, spinOffDescription, summaryComment, type Outcome, type SpinOff } from './outcome';
import { followsConversation, isEnded, stageOf, type Stage } from './runs';
import {
  deletedSession,
  finishedTurn,
  finishSession,
  isFinishedAgentTurn,
  isFinishedTurn,
  isoAt,
  recordOf,
  replacedRunOf,
  textDigest,
  type Transition,
  type Turn,
  type WorkSession,
} from './sessions';
import { isClipped, keptTurnsOf, wholeAgentTurn, withLaterTurns } from './turns';
import { saysConversationGone } from './turnWrites';
import { folderWindowNow } from './turnUploader';
import { deletedComment, owedStage, runComment, stageWrite, suggestionWrite } from './writes';
import { openFolderWindow, readStages, rowIn } from './start';

const emptySummaryProblem = 'The brindle-summary block was empty.';

function messageOf(error: unknown): string {
  return isTkhError(error) ? error.message : errorText(error);
}

/**
 * The agent's ended turn `turn`, as TKH exports it, else as this page holds it whole. Unread when
 * TKH is not connected, or knows no window of the run's id with none found on its folder, nor, as
 * it restarted again, the folder's window found then, or when TKH, which still knows the
 * conversation, cannot export it now and the page holds it only clipped, or not at all while only
 * its text will do.
 */
async function lastMessage(engine: WorkEngine, session: WorkSession, turn: number, textOnly: boolean, window = session.window): Promise<string | { unread: Unread }> {
  try {
    const reply = await engine.tkhClient.request<{ text?: unknown } | null>('agent.export', {
      w: window,
      conversation: session.conversation,
      turn,
    });
    return typeof reply?.text === 'string' ? reply.text : '';
  } catch (error) {
    if (isTkhError(error) && error.kind === 'disconnected') return { unread: 'disconnected' };
    const unknown = isTkhError(error) && error.kind === 'unknown';
    // A window id from before TKH restarted may name another window now, or none.
    const now = unknown && window === session.window ? await folderWindowNow(engine.tkhClient, session.window_path) : undefined;
    if (now && now !== window) return lastMessage(engine, session, turn, textOnly, now);
    const held = await heldMessage(engine, session, turn);
    if (held !== null) return held;
    // TKH says it no longer has the conversation, or the folder's window, listed after the refusal,
    // does not know it. A window listed before the refusal may have gone since, as TKH restarted.
    if (saysConversationGone(error) || (unknown && now === window)) return { unread: 'gone' };
    // Unknown here, a window is: the run's with none found on its folder, or the folder's, gone
    // with a restart since. The export did not reach the conversation, so it failed nothing yet.
    if (unknown || textOnly || heldClipped(engine, session, turn)) return { unread: 'unexported' };
    engine.world().setBanner(`${session.key}: the summary could not be read from TKH (${messageOf(error)}). The ticket is marked done without it.`);
    return '';
  }
}

/** TKH's events carried the agent's ended turn `index` clipped, though later turns came since. */
function heldClipped(engine: WorkEngine, session: WorkSession, index: number): boolean {
  const told = toldTurnOf(engine, session, index);
  return told !== undefined && isFinishedAgentTurn(told) && isClipped(told);
}

/** Turn `index` as TKH's events last told it, if this page holds it. */
function toldTurnOf(engine: WorkEngine, session: WorkSession, index: number): Turn | undefined {
  const latest = engine.heard.cursor(session.conversation);
  return latest?.index === index ? latest.turn : engine.uploader.toldTurn(session.conversation, index);
}

/** The agent's ended turn `index` whole as this page holds it: from TKH's events, else the copy
 * its record keeps, which outlives a restart (`wholeAgentTurn`). */
export async function heldMessage(engine: WorkEngine, session: WorkSession, index: number): Promise<string | null> {
  const told = toldTurnOf(engine, session, index);
  const whole = wholeAgentTurn(told, undefined);
  if (whole !== null) return whole;
  const record = recordOf(session, session.conversation);
  if (record === null) return null;
  const kept = keptTurnsOf(await api.work.turns(record).catch(() => [])).find((t) => t.index === index);
  return wholeAgentTurn(told, kept);
}

/** Where the ticket stands once the moves owed for it have landed: its workflow, stage and the
 * workflow's stages. */
interface Standing {
  workflow: number;
  stage: number | null;
  stages: Stage[];
}

interface TicketRead {
  ticket: Ticket | null;
  standing: Standing | null;
  /** Where the ticket stands could not be read: it is moved once it can be. */
  unread: boolean;
}

/**
 * The ticket as read again, and where it will stand. A move still owed for it lands before the
 * finish's own, so the ticket stands where that move puts it: known even when the service cannot
 * be read, from the workflow's stages as this page last read them (none after a restart).
 */
async function ticketAndStanding(engine: WorkEngine, session: WorkSession, owed: number | null): Promise<TicketRead> {
  const ticket = await api.ticket(session.task_id).catch(() => null);
  if (!ticket) {
    const standing = owed === null ? null : standingOfOwed(engine, owed);
    return { ticket, standing, unread: standing === null };
  }
  const workflow = ticket.stage_workflow_id;
  if (typeof workflow !== 'number') return { ticket, standing: null, unread: false };
  const stage = owed ?? (typeof ticket.stage === 'number' ? ticket.stage : null);
  try {
    return { ticket, standing: { workflow, stage, stages: await readStages(engine, workflow) }, unread: false };
  } catch (error) {
    engine.world().setBanner(`${session.key}: the stages could not be read, so it was not moved. ${errorText(error)}`);
    return { ticket, standing: null, unread: true };
  }
}

function standingOfOwed(engine: WorkEngine, owed: number): Standing | null {
  for (const [workflow, stages] of engine.stages) {
    if (stages.some((s) => s.id === owed)) return { workflow, stage: owed, stages };
  }
  return null;
}

interface StageMove {
  /** The stage of the move's category in the ticket's workflow. */
  target: Stage | undefined;
  /** The target, when the ticket stands elsewhere. */
  movesTo: Stage | undefined;
}

function stageMove(standing: Standing | null, category: string): StageMove {
  const target = standing ? stageOf(standing.stages, standing.workflow, category) : undefined;
  return { target, movesTo: target && target.id !== standing?.stage ? target : undefined };
}

/** The write that moves the ticket, which the store shows in its new stage at once; none when
 * it stays where it is. */
function moveWrites(engine: WorkEngine, taskId: number, ticket: Ticket | null, movesTo: Stage | undefined): WriteRequest[] {
  if (!movesTo || typeof movesTo.id !== 'number') return [];
  if (ticket) engine.world().upsert({ ...ticket, stage: movesTo.id, stage_name: movesTo.name, stage_category: movesTo.category });
  return [stageWrite(taskId, movesTo.id, `move to ${movesTo.name}`)];
}

function firstStage(stages: readonly Stage[], workflow: number): Stage | undefined {
  const ofWorkflow = stages.filter((s) => s.workflow === undefined || s.workflow === workflow);
  return (
    stageOf(ofWorkflow, workflow, 'backlog') ??
    stageOf(ofWorkflow, workflow, 'todo') ??
    ofWorkflow.reduce<Stage | undefined>((low, s) => (low === undefined || (s.position ?? 0) < (low.position ?? 0) ? s : low), undefined)
  );
}

interface Filed {
  spun: { key: string; title: string }[];
  unfiled: SpinOff[];
}

/** Each spin-off as a ticket, one after the other: an open one of that title, else a new one; those
 * not filed are left to become suggestions. */
async function fileSpinOffs(engine: WorkEngine, ticket: Ticket, stages: readonly Stage[], spinOffs: readonly SpinOff[], session: WorkSession): Promise<Filed> {
  const projectId = typeof ticket.task_project_id === 'number' ? ticket.task_project_id : null;
  const entry = projectId === null ? undefined : engine.world().projectById.get(projectId);
  const first = typeof ticket.stage_workflow_id === 'number' ? firstStage(stages, ticket.stage_workflow_id) : undefined;
  const filed: Filed = { spun: [], unfiled: [] };
  for (const spinOff of spinOffs) {
    try {
      if (!entry || !first) throw new Error('the project or its first stage is not known');
      const title = spinOff.title.trim();
      const found = (await api.search(spinOff.title)).find(
        (t) => (t.title ?? '').trim() === title && t.stage_category !== 'done' && t.id !== ticket.id,
      );
      const made =
        found ??
        ((await api.createTicket({
          title: spinOff.title,
          description: spinOffDescription(spinOff, { key: session.key, title: session.title }),
          program: entry.program.id,
          project: entry.project.id,
          stage: first.id,
          priority: typeof ticket.priority === 'number' ? ticket.priority : 2,
        })) as Ticket);
      if (!found) engine.world().upsert(made);
      filed.spun.push({ key: made.key ?? `#${made.id}`, title: made.title ?? spinOff.title });
    } catch {
      filed.unfiled.push(spinOff);
    }
  }
  return filed;
}

interface Outcomes {
  outcome: Outcome | null;
  summary: string | null;
  proposals: SpinOff[] | null;
  problems: string[];
  olderProblems: string[];
}

function readOutcomes(message: string): Outcomes {
  const older = parseSummaryBlocks(message);
  const { outcome, problems } = parseOutcome(message);
  return { outcome, summary: older.summary, proposals: older.proposals, problems, olderProblems: older.problems };
}

interface OutcomeWrites {
  writes: WriteRequest[];
  filed: Filed;
}

/** Where the outcome's finish finds the ticket and moves it. */
interface OutcomeTicket {
  ticket: Ticket | null;
  stages: readonly Stage[];
  movesTo: Stage | undefined;
}

/** The writes that record the outcome the agent's ended turn `message` gives: its comment with the
 * branch line, the move, and suggestions of the spin-offs not filed, which are filed here. */
async function outcomeWrites(engine: WorkEngine, session: WorkSession, message: string, { ticket, stages, movesTo }: OutcomeTicket): Promise<OutcomeWrites> {
  const { outcome, summary, proposals, problems, olderProblems } = readOutcomes(message);
  const filed = outcome && ticket ? await fileSpinOffs(engine, ticket, stages, outcome.spinOff, session) : { spun: [], unfiled: [] };
  const line = branchLine(await sessionBranchState(session));
  const agentName = session.agent_name || 'agent';
  const comment = outcome
    ? outcomeComment({
        agentName,
        outcome,
        why: autopilotMove(outcomeMove(outcome), session.trigger === 'autopilot').why,
        spun: filed.spun,
        unfiled: filed.unfiled,
        movedTo: movesTo?.name ?? null,
        problems: [...problems, ...olderProblems.filter((p) => p !== emptySummaryProblem)],
      })
    : summaryComment(agentName, summary, message, [...problems, ...olderProblems]);
  const writes: WriteRequest[] = [
    ...filed.unfiled.map((spinOff) => suggestionWrite(session, spinOff)),
    runComment(session, 'outcome comment', `${comment}\n\n${line}`),
    ...moveWrites(engine, session.task_id, ticket, movesTo),
  ];
  if (!outcome) writes.push(...(proposals ?? []).map((proposal) => suggestionWrite(session, proposal)));
  return { writes, filed };
}

/** The owed flow that looks for the run's ended turns in `conversation` again: a finish of one of
 * its turns waits behind it. */
export function finishFlow(conversation: string): string {
  return `finish ${conversation}`;
}

/** Reads and records the outcome of the agent's ended turn, once per turn, as a step of its
 * conversation: each outcome is recorded in order, after the steps queued before it. */
export function finishRun(engine: WorkEngine, ended: WorkSession, ask: FinishAsk): Promise<void> {
  return engine.inTurn(ended.conversation, () => finishEndedTurn(engine, ended, ask));
}

/** The finish of the agent's ended turn `turn`, within a step of its conversation. */
export async function finishEndedTurn(engine: WorkEngine, ended: WorkSession, ask: FinishAsk): Promise<void> {
  const { turn, endedAt, text, answered, clipped } = ask;
  const session = engine.sessionFor(ended.task_id);
  if (!followsConversation(session, ended.conversation)) return;
  if (turn < (finishedTurn(session) ?? -1)) return;
  const run = finishFlow(ended.conversation);
  const ofTurn = `${run} turn `;
  const owe = (read = text, waits = false) => engine.owe(session.task_id, `${ofTurn}${turn}`, () => finishRun(engine, ended, { ...ask, text: read }), waits);
  // A finish of an earlier turn, or one whose turn is not known yet, waits to run again: this one
  // is recorded after it.
  const earlier = (owed: string) => owed === run || (owed.startsWith(ofTurn) && Number(owed.slice(ofTurn.length)) < turn);
  if (engine.owes(session.task_id, earlier)) return owe(text, true);
  // An answer is no outcome without its text, a turn read clipped has only its export for it, and a
  // finish on record is told again only by it.
  const textOnly = answered === true || clipped === true || finishedTurn(session) === turn;
  const message = text ?? (await lastMessage(engine, session, turn, textOnly));
  if (typeof message !== 'string') {
    // A clipped text, or none, is never its outcome. Gone with its text, the run ends as the next
    // connection would find it: deleted in TKH.
    if (afterUnread(message.unread) === 'owe' || (await endDeleted(engine, session))) owe();
    return;
  }
  if (isFinishedTurn(session, turn, message)) return storeFinish(engine, session, () => doneAgain(engine, session, turn));
  const { outcome, summary, proposals } = readOutcomes(message);
  // An answer the person wrote on is no outcome: the run went on from it.
  if (answered && !outcome) return;
  await engine.uploader.uploadAllTurns(session);
  // Taken before the ticket is read: a move that lands meanwhile is then in what is read.
  const owed = owedStage(session.task_id, engine.sessionFor(session.task_id)?.pending_writes);
  const { ticket, standing, unread } = await ticketAndStanding(engine, session, owed);
  const move = autopilotMove(outcomeMove(outcome), session.trigger === 'autopilot');
  const { target, movesTo } = stageMove(standing, move.move);

  // Queued with the finished session, so that a restart neither finishes the run again nor loses a write.
  const { writes, filed } = await outcomeWrites(engine, session, message, { ticket, stages: standing?.stages ?? [], movesTo });
  const movedTo = target?.name ?? null;

  const result = outcome?.result || summary || message.trim() || null;
  const count = outcome ? filed.spun.length + filed.unfiled.length : (proposals?.length ?? 0);
  const recorded = (stored?: WorkSession): Transition => {
    // A ticket whose stage could not be read is not moved blindly: the move is owed until it can be.
    const current = { ...(stored ?? session), finished_turn: turn, finished_digest: textDigest(message), move_owed: unread ? move.move : null };
    if (takenUpSince(current, turn)) return { session: { ...current, moved_to: movedTo }, effects: [] };
    if (pauseForOwner(session.trigger, outcome?.status)) {
      return { session: { ...current, status: 'waiting', ended_at: null, summary: 'Paused: the owner is back', moved_to: movedTo }, effects: [] };
    }
    return finishSession(current, { summary: result, movedTo, proposals: count, now: engine.now(), endedAt });
  };
  await storeFinish(engine, session, recorded, writes, () => {
    // Nothing of the finish was kept: the ticket shows its stage again, the finish says nothing
    // and runs again once saving works, from the text it read, which TKH may not give again.
    if (ticket && movesTo) engine.world().upsert(ticket);
    owe(message || text);
  });
}

/**
 * Stores what the finish decided from the run as the store holds it now, with its writes, unless
 * the person cancelled the run while the finish ran: the cancel wins over an outcome not on record
 * yet (`cancelOverFinish`). `refused` undoes what the page showed of a finish the store refused.
 */
async function storeFinish(engine: WorkEngine, session: WorkSession, finish: (stored?: WorkSession) => Transition | null, writes: WriteRequest[] = [], refused = () => {}): Promise<void> {
  // A cancel still out may yet be refused: the finish decides from the store's answer to it.
  if (engine.savesOut(session.task_id)) await engine.savesAnswered(session.task_id);
  const stored = engine.sessionFor(session.task_id);
  const cancel = cancelOverFinish(stored, session.conversation);
  if (cancel === 'settle') return engine.settleCancel(session.task_id);
  const finished = cancel === 'kept' ? null : finish(stored);
  if (!finished) return;
  if (await engine.saveSession(finished.session, { before: writes })) return refused();
  engine.runEffects(finished.session, finished.effects, { gate: () => {}, finish: () => {} });
}

/** The ticket's session whose start replaced the conversation's run, with that run. */
function replacing(engine: WorkEngine, conversation: string): { start: WorkSession; replaced: WorkSession } | null {
  const start = engine.sessions.find((s) => s.replaced_run?.conversation === conversation);
  const replaced = start && replacedRunOf(start);
  return start && replaced ? { start, replaced } : null;
}

/**
 * The outcome of a run a start replaced, when TKH tells after the start that the person had taken
 * it up in TKH before it: the ticket gets its comment, once. It is saved with the ticket's session
 * as it stands, the start's, which stays as it is, and the ticket is not moved under the new run.
 */
export async function finishLateOutcome(engine: WorkEngine, conversation: string, index: number): Promise<void> {
  const found = replacing(engine, conversation);
  const { heard } = engine;
  const { turns } = heard.of(conversation);
  const turn = turns.get(index);
  if (!found || !turn) return;
  const around = { next: turns.get(index + 1), row: engine.heard.row(conversation) };
  const taking = { taking: heard.personTurnOf(conversation, index, turn), written: heard.writtenAt(conversation, index, turn) };
  const ask = lateOutcome(found.replaced, Date.parse(found.start.started_at), { index, turn, ...around, ...taking }, engine.now());
  if (ask) await recordLateOutcome(engine, conversation, ask);
}

/** After a connection, each start still watching the run it replaced reads that conversation once:
 * a take-up the person wrote before the start, told while nobody listened, owes its outcome. */
export async function catchUpReplacedRuns(engine: WorkEngine): Promise<void> {
  const watching = engine.sessions.flatMap((s) => (s.replaced_run ? [s.replaced_run.conversation] : []));
  // A failed one is caught up at the next connection.
  await Promise.all(watching.map((conversation) => engine.inTurn(conversation, () => catchUpReplacedRun(engine, conversation)).catch(() => {})));
}

async function catchUpReplacedRun(engine: WorkEngine, conversation: string): Promise<void> {
  const found = replacing(engine, conversation);
  // Read in the folder's window of now: a window id from before TKH restarted may know none of it.
  const w = found && (await folderWindowNow(engine.tkhClient, found.start.window_path));
  if (!found || !w) return;
  let turns: Turn[];
  try {
    turns = await engine.readConversation(w, conversation);
  } catch (error) {
    if (saysConversationGone(error)) await watchNoMore(engine, conversation);
    return;
  }
  // Not listed open, its agent writes no more.
  const row = engine.heard.row(conversation) ?? { id: conversation, status: 'idle', turns: turns.length };
  const owes = replacedRunOwes(found.replaced, Date.parse(found.start.started_at), turns, row, engine.now());
  if (owes === null) return watchNoMore(engine, conversation);
  if (owes !== 'watch') await recordLateOutcome(engine, conversation, owes);
}

/** A refused save or an export TKH failed owe it again, as any finish. */
async function recordLateOutcome(engine: WorkEngine, conversation: string, ask: FinishAsk): Promise<void> {
  const found = replacing(engine, conversation);
  if (!found) return;
  const { replaced, start } = found;
  const taskId = replaced.task_id;
  const owe = (text = ask.text) =>
    engine.owe(taskId, `${finishFlow(conversation)} turn ${ask.turn}`, () => engine.inTurn(conversation, () => recordLateOutcome(engine, conversation, { ...ask, text })));
  if (isFinishedTurn(replaced, ask.turn) || outcomeOfStart(start)) return watchNoMore(engine, conversation);
  const message = ask.text ?? (await lastMessage(engine, replaced, ask.turn, true));
  if (typeof message !== 'string') {
    if (message.unread === 'gone') return watchNoMore(engine, conversation);
    return owe();
  }
  // An answer the person wrote on is no outcome: the run went on from it.
  if (ask.answered && !readOutcomes(message).outcome) return;
  const ticket = await api.ticket(taskId).catch(() => null);
  const workflow = ticket?.stage_workflow_id;
  const stages = typeof workflow === 'number' ? await readStages(engine, workflow).catch(() => []) : [];
  const { writes } = await outcomeWrites(engine, replaced, message, { ticket, stages, movesTo: undefined });
  // A save of the start still out may yet be refused: the comment goes with the session the store holds.
  await engine.savesAnswered(taskId);
  const current = engine.sessionFor(taskId);
  if (current?.replaced_run?.conversation !== conversation) return;
  if (outcomeOfStart(current)) return watchNoMore(engine, conversation);
  if (await engine.saveSession(current, { before: writes, replacedRun: null })) owe(message);
}

/** The start's own run has its outcome on the ticket: one of the run before it would come after it. */
function outcomeOfStart(start: WorkSession): boolean {
  return finishedTurn(start) !== null;
}

/** The replaced run owes nothing more: its conversation is gone, or its outcome on record. A
 * refused save leaves it to the next connection's look. */
async function watchNoMore(engine: WorkEngine, conversation: string): Promise<void> {
  const start = replacing(engine, conversation)?.start;
  if (start) await engine.saveSession(start, { replacedRun: null });
}

/** The run whose conversation TKH no longer has ends cancelled, with the comment that says so;
 * gives the store's reason when it refused that. */
export function endDeleted(engine: WorkEngine, session: WorkSession): Promise<string | null> {
  const deleted = deletedSession(session, engine.now());
  return engine.saveSession(deleted, { after: [runComment(deleted, 'cancel comment', deletedComment(deleted.agent_name))] });
}

/**
 * Moves each ticket whose finish could not read where it stood, once it reads again, by the rules
 * that finish would have moved it by; one that still cannot be read stays owed. A finish made
 * since decided the move anew, so the older one is not made.
 */
export async function moveOwedStages(engine: WorkEngine): Promise<void> {
  const owing = engine.sessions.filter((s) => typeof s.move_owed === 'string');
  await Promise.all(owing.map((s) => engine.inTurn(s.conversation, () => moveOwedStage(engine, s)).catch(() => {})));
}

async function moveOwedStage(engine: WorkEngine, owing: WorkSession): Promise<void> {
  const category = owing.move_owed ?? '';
  const { ticket, standing, unread } = await ticketAndStanding(engine, owing, owedStage(owing.task_id, owing.pending_writes));
  const session = engine.sessionFor(owing.task_id);
  const stillOwed = session?.move_owed === category && session.finished_turn === owing.finished_turn;
  if (unread || !session || !stillOwed) return;
  const { target, movesTo } = stageMove(standing, category);
  const writes = moveWrites(engine, session.task_id, ticket, movesTo);
  // Refused, the move stays owed and the ticket shows its stage again.
  if ((await engine.saveSession({ ...session, moved_to: target?.name ?? null, move_owed: null }, { before: writes })) && ticket && movesTo) {
    engine.world().upsert(ticket);
  }
}

/** The run went on in its conversation after the ended turn: its outcome is recorded, and the
 * run is followed on to its next. */
function takenUpSince(session: WorkSession, turn: number): boolean {
  return (session.last_turn ?? -1) > turn;
}

/** The ended turn's outcome is on record already: a run that TKH only said busy again since is
 * done again, as it was, with nothing written twice. One waiting for its owner waits on, and one
 * the person took up again since goes on. */
function doneAgain(engine: WorkEngine, session: WorkSession, turn: number): Transition | null {
  if (session.status === 'waiting' || takenUpSince(session, turn)) return null;
  const at = isoAt(engine.now());
  return { session: { ...session, status: 'done', ended_at: at, last_event_at: at }, effects: [] };
}

/**
 * The person's Cancel: the run saved cancelled at once, ahead of the steps of its conversation
 * under way, which give way to it, and before the steps of what TKH tells after the click; nothing
 * TKH answers, or not, holds the click back from the store. The stop of its agent is then owed to
 * TKH, and decided as a step after those.
 */
export async function cancelWork(engine: WorkEngine, session: WorkSession): Promise<void> {
  const { conversation } = engine.sessionFor(session.task_id) ?? session;
  // The turns TKH gave or told before the person cancelled are the run's; one told since may take it up again.
  const heard = engine.heard.of(conversation);
  const atClick = { ...heard, turns: new Map(heard.turns) };
  const unheard = engine.tkh?.status === 'connected' && !!conversation && !engine.heard.toldOf(conversation);
  // Not stored when the run ended before the cancel came to it, or the store refused it.
  // What TKH tells after the click waits for its count.
  const stored = await engine.ahead(conversation, async () => {
    const asked = cancellable(engine, session);
    if (!asked || (await engine.askCancel(asked, atClick))) return false;
    if (unheard) await countTurnsUnheard(engine, asked);
    return true;
  });
  if (stored) await engine.inTurn(conversation, () => engine.settleCancel(session.task_id));
}

/** The asked run as the store holds it, while the cancel may still come to it. */
function cancellable(engine: WorkEngine, asked: WorkSession): WorkSession | null {
  const session = engine.sessionFor(asked.task_id);
  return session && session.idem_key === asked.idem_key && !isEnded(session) ? session : null;
}

/** TKH, connected, had said nothing of the run's conversation since it connected when the person
 * cancelled: asks it how many turns it holds, which the cancelled run takes as its own, short of
 * the person's turn told since that takes it up. A refused save leaves the cancel as stored. */
async function countTurnsUnheard(engine: WorkEngine, asked: WorkSession): Promise<void> {
  const row = await rowIn(engine, asked.window, asked.conversation);
  const session = engine.sessionFor(asked.task_id);
  if (!row || session?.idem_key !== asked.idem_key) return;
  const counted = countedAtCancel(session, row, engine.heard.of(asked.conversation));
  if (counted !== session) await engine.saveSession(counted);
}

export async function focusTkh(engine: WorkEngine, session?: WorkSession): Promise<void> {
  try {
    await engine.tkhClient.focus(session?.window || undefined, session?.conversation || undefined);
  } catch (error) {
    engine.world().setBanner(`TKH could not be brought forward. ${messageOf(error)}`);
  }
}

export async function openInTkh(engine: WorkEngine, session: WorkSession): Promise<void> {
  try {
    if (engine.tkh?.status !== 'connected') engine.setTkh(await engine.tkhClient.launch(session.window_path, false));
    const w = await openFolderWindow(engine, session.window_path);
    if (w !== session.window) await engine.saveSession({ ...(engine.sessionFor(session.task_id) ?? session), window: w });
    await engine.tkhClient.focus(w, session.conversation || undefined);
  } catch (error) {
    engine.world().setBanner(`${session.key} could not be opened in TKH. ${messageOf(error)}`);
  }
}

export async function loadTranscript(engine: WorkEngine, session: WorkSession): Promise<void> {
  if (!session.conversation || !session.window) return;
  try {
    const reply = await engine.tkhClient.request<{ turns?: Turn[] } | null>('agent.open', { w: session.window, conversation: session.conversation });
    const read = reply?.turns;
    if (Array.isArray(read)) engine.set.transcript(session.conversation, (shown) => withLaterTurns(read, shown));
  } catch {
    // The transcript stays as it was.
  }
}
