// A start cut short: the application ended after it asked TKH for the agent and before it saved
// the conversation, or TKH answered neither ask for the agent, so the session is still "starting"
// without one while the agent may work in TKH. After a connection the session takes the
// conversation that was started for it when that can be told for certain, and goes on as a started
// run; otherwise it ends saying so.
import { api } from '../api';
import { errorStatus } from '../errors';
import type { Ticket } from '../tickets';
import { cutStartReason, startCandidates, startedConversation, type OpenLists, type StartFound } from './cutStartMatch';
import { cutStartStep } from './decide';
import type { WorkEngine } from './engine';
import type { FollowUpChange } from './followUpOwed';
import { readRunRecords } from './runs';
import { failSession, folderWindow, type Turn, type WorkSession } from './sessions';
import { progressMove, stopCancelledStart, takeConversation, type StartedConversation } from './start';
import { isClipped } from './turns';

async function firstTurnsOf(engine: WorkEngine, w: string, ids: readonly string[]): Promise<Map<string, Turn | null>> {
  const turns = new Map<string, Turn | null>();
  for (const conversation of ids) {
    try {
      turns.set(conversation, (await engine.readConversation(w, conversation))[0] ?? null);
    } catch {
      // Not read: it cannot be ruled out.
    }
  }
  return turns;
}

function conversationsOfOtherRuns(engine: WorkEngine, session: WorkSession, records: unknown): Set<string> {
  const others = engine.sessions.filter((s) => s.task_id !== session.task_id).flatMap((s) => [s.conversation, s.server_conversation]);
  const recorded = readRunRecords(records).map((r) => r.conversation ?? '');
  return new Set([...others, ...recorded].filter(Boolean));
}

/** What a look found of a cut start's conversation: the one started for it, with its first turn,
 * the ticket's title and its move into progress, or that there is surely none or none can be told. */
type CutStartFound = StartedConversation | Exclude<StartFound, { conversation: string }>;

/** The conversation started for the session, or why there is none; `unread` while a candidate
 * could not be read, as it may be the one. */
async function findStarted(engine: WorkEngine, session: WorkSession, lists: OpenLists, ticket: Ticket): Promise<CutStartFound | typeof unread> {
  const otherRuns = conversationsOfOtherRuns(engine, session, ticket.work_sessions);
  const candidates = startCandidates(session, lists, otherRuns);
  if (!candidates) return 'untold';
  const firstTurns = await firstTurnsOf(engine, candidates.w, candidates.ids);
  if (candidates.ids.some((id) => !firstTurns.has(id))) return unread;
  const started = startedConversation(session, lists, otherRuns, firstTurns, engine.now());
  if (typeof started === 'string') return started;
  const brief = await wholeBrief(engine, started, firstTurns.get(started.conversation) as Turn);
  return { ...started, brief, title: ticket.title ?? '', move: await progressMove(engine, ticket) };
}

/** The brief as TKH holds it: one its read clipped is asked of its export, and kept as read when
 * that fails, its record then made whole by the turns' own reads. */
async function wholeBrief(engine: WorkEngine, { w, conversation }: { w: string; conversation: string }, brief: Turn): Promise<Turn> {
  if (!isClipped(brief)) return brief;
  try {
    const reply = await engine.tkhClient.request<{ text?: unknown } | null>('agent.export', { w, conversation, turn: 0 });
    return typeof reply?.text === 'string' ? { ...brief, blocks: [{ kind: 'text', text: reply.text }] } : brief;
  } catch {
    return brief;
  }
}

const unread = Symbol('unread');

/** The follow-up the cut start's brief carried, owed again as TKH never got it. */
function unasked(session: WorkSession): FollowUpChange | undefined {
  return session.follow_up_owed ? { stores: { ...session.follow_up_owed, asked: undefined } } : undefined;
}

/** The session's ticket; null when the service has it no more, `unread` while it cannot be read. */
async function readTicket(id: number): Promise<Ticket | null | typeof unread> {
  try {
    return await api.ticket(id);
  } catch (error) {
    return errorStatus(error) === 404 ? null : unread;
  }
}

/**
 * After a connection: the cut start takes its conversation and is saved running with the writes
 * of a start, or ends with why. A cancelled start takes it cancelled, owing TKH the stop, or stays
 * as it is. Null while its folder's open or closed conversations, its ticket or the first turn of
 * a conversation there that may be its own could not be read; unchanged when the session changed
 * meanwhile. A reconnection never notifies.
 */
export async function takeUpCutStart(engine: WorkEngine, session: WorkSession, lists: OpenLists): Promise<WorkSession | null> {
  const window = folderWindow(session, lists.windows);
  if (window && (!lists.open.has(window.w) || !lists.closed?.has(window.w))) return null;
  let found: CutStartFound = 'untold';
  if (window) {
    const ticket = await readTicket(session.task_id);
    if (ticket === unread) return null;
    const looked = ticket ? await findStarted(engine, session, lists, ticket) : 'untold';
    if (looked === unread) return null;
    found = looked;
  }
  const started = typeof found === 'string' ? null : found;
  const current = engine.sessionFor(session.task_id);
  const step = cutStartStep(session, current, !!started);
  if (!current || step === 'changed') return current ?? session;
  if (step === 'stop' || step === 'keep') {
    if (started) await stopCancelledStart(engine, current.task_id, started.w, started.conversation);
    return engine.sessionFor(current.task_id) ?? current;
  }
  if (!started) {
    const ended = failSession(current, cutStartReason(current), engine.now()).session;
    // The words of a follow-up its brief carried stay asked unless TKH surely never got them:
    // when that cannot be told they are not sent twice, and may be lost.
    await engine.saveSession(ended, { followUp: found === 'none' ? unasked(current) : undefined });
    return ended;
  }
  // A refused save leaves it starting, to be taken up at the next connection.
  const taken = await takeConversation(engine, current, started);
  return typeof taken === 'string' ? current : taken;
}
