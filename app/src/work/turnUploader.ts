// Uploads the turns of each session's conversation to its work record, as they grow.
//
// Mounting: the work provider makes one uploader for its life,
//   const uploader = createTurnUploader({ sessions: () => sessionsRef.current, latestRow: (c) => rows.get(c) });
// and calls uploader.uploadTurn on every agent.turn event of a conversation, uploadAllTurns on
// reconciliation and finish, awaitBrief when a start sends its brief, queueSource/dropSource
// around a message or follow-up prompt, and sessionsChanged() whenever its session list changed
// (after the reference that `sessions` reads holds the new list).
// Uploads never show an error: a failed one is owed and sent again on a later change.
import { api } from '../api';
import { errorStatus } from '../errors';
import { tkhClient } from '../tkh';
import { ownRecord, type ConversationRow, type Turn, type WorkSession } from './sessions';
import {
  cutText,
  isClipped,
  isPersonTurn,
  shouldUpload,
  takeSource,
  turnBody,
  turnKey,
  type TurnBody,
  type TurnSource,
  type TurnUpload,
} from './turns';

export interface TurnUploaderDeps {
  /** The provider's current sessions, as saved so far in this flow. */
  sessions: () => readonly WorkSession[];
  /** TKH's latest row of the conversation, from status events and conversation lists. */
  latestRow: (conversation: string) => ConversationRow | undefined;
  now?: () => number;
}

export interface TurnUploader {
  uploadTurn: (conversation: string, index: number, turn: Turn, forceFinal?: boolean) => Promise<void>;
  uploadAllTurns: (session: WorkSession) => Promise<void>;
  /** The brief a start sent: shown as turn 0 and uploaded once its session has a work record. */
  awaitBrief: (conversation: string, brief: Turn) => void;
  /** The source of the conversation's next person turn. */
  queueSource: (conversation: string, source: TurnSource) => void;
  /** Takes a queued source off again, when its prompt failed. */
  dropSource: (conversation: string, source: TurnSource) => void;
  /** After each change of the session list: sends the briefs and turns owed to runs that now have
   * their own work record, and every turn TKH holds of a run this page saw without one. */
  sessionsChanged: () => void;
}

interface OwedTurn {
  turn: Turn;
  final: boolean;
}

export function createTurnUploader({ sessions, latestRow, now = Date.now }: TurnUploaderDeps): TurnUploader {
  const uploads = new Map<string, TurnUpload>();
  const sources = new Map<string, TurnSource>();
  const queues = new Map<string, TurnSource[]>();
  const owed = new Map<string, Map<number, OwedTurn>>();
  const briefs = new Map<string, Turn>();
  /** Conversations seen without their work record: TKH's turns go to the record once it exists. */
  const unrecorded = new Set<string>();

  const sessionOf = (conversation: string) => sessions().find((s) => s.conversation === conversation);
  const queueOf = (conversation: string) => {
    const queue = queues.get(conversation) ?? [];
    queues.set(conversation, queue);
    return queue;
  };
  const owedOf = (conversation: string) => {
    const turns = owed.get(conversation) ?? new Map<number, OwedTurn>();
    owed.set(conversation, turns);
    return turns;
  };
  const owe = (conversation: string, index: number, turn: Turn, final: boolean) => {
    const turns = owedOf(conversation);
    turns.set(index, { turn, final: final || !!turns.get(index)?.final });
  };
  const settle = (conversation: string, index: number) => owed.get(conversation)?.delete(index);

  async function fullText(session: WorkSession, index: number, body: TurnBody): Promise<TurnBody> {
    if (body.role !== 'agent' || !body.final || !session.window) return body;
    try {
      const reply = await tkhClient.request<{ text?: unknown } | null>('agent.export', {
        w: session.window,
        conversation: session.conversation,
        turn: index,
      });
      const text = reply?.text;
      return typeof text === 'string' && text !== '' ? { ...body, text: cutText(text) } : body;
    } catch {
      return body;
    }
  }

  async function uploadTurn(conversation: string, index: number, turn: Turn, forceFinal = false): Promise<void> {
    const key = turnKey(conversation, index);
    if (isPersonTurn(turn) && !sources.has(key)) sources.set(key, takeSource(index, queueOf(conversation)));
    const session = sessionOf(conversation);
    if (!session) return;
    const record = ownRecord(session);
    if (record === null) {
      owe(conversation, index, turn, forceFinal);
      return;
    }
    let body = turnBody(turn, sources.get(key));
    if (forceFinal) body.final = true;
    if (!shouldUpload(uploads.get(key), body, now())) return;
    if (isClipped(turn)) body = await fullText(session, index, body);
    uploads.set(key, { text: body.text, final: body.final, at: now() });
    try {
      await api.work.putTurn(record, index, { ...body });
      settle(conversation, index);
    } catch (error) {
      if (errorStatus(error) === 409) {
        // The service keeps a final copy of this turn.
        settle(conversation, index);
        return;
      }
      uploads.delete(key);
      owe(conversation, index, turn, body.final);
    }
  }

  async function uploadAllTurns(session: WorkSession): Promise<void> {
    if (!session.window || ownRecord(session) === null) return;
    try {
      const reply = await tkhClient.request<{ turns?: unknown } | null>('agent.open', {
        w: session.window,
        conversation: session.conversation,
      });
      const turns = Array.isArray(reply?.turns) ? (reply.turns as (Turn | null)[]) : [];
      const busy = latestRow(session.conversation)?.status === 'busy';
      for (const [index, turn] of turns.entries()) {
        if (!turn) continue;
        const growing = busy && index === turns.length - 1;
        await uploadTurn(session.conversation, index, turn, !growing);
      }
    } catch {
      // Owed turns go again on the next change of the sessions.
    }
  }

  function sessionsChanged(): void {
    for (const [conversation, brief] of [...briefs]) {
      const session = sessionOf(conversation);
      if (!session) continue;
      briefs.delete(conversation);
      if (ownRecord(session) === null) owe(conversation, 0, brief, true);
      else if (!uploads.has(turnKey(conversation, 0))) void uploadTurn(conversation, 0, brief);
    }
    for (const [conversation, turns] of owed) {
      const session = sessionOf(conversation);
      if (turns.size === 0 || !session || ownRecord(session) === null) continue;
      const inOrder = [...turns].sort(([a], [b]) => a - b);
      for (const [index, { turn, final }] of inOrder) void uploadTurn(conversation, index, turn, final);
    }
    // Turns written before the record existed may never have passed through this page (it was
    // closed, or they came before its first list): TKH still holds them all.
    for (const session of sessions()) {
      if (!session.conversation) continue;
      if (ownRecord(session) === null) unrecorded.add(session.conversation);
      else if (session.window && unrecorded.delete(session.conversation)) void uploadAllTurns(session);
    }
  }

  return {
    uploadTurn,
    uploadAllTurns,
    awaitBrief: (conversation, brief) => briefs.set(conversation, brief),
    queueSource: (conversation, source) => queueOf(conversation).push(source),
    dropSource: (conversation, source) => {
      const queue = queueOf(conversation);
      const at = queue.indexOf(source);
      if (at >= 0) queue.splice(at, 1);
    },
    sessionsChanged,
  };
}
