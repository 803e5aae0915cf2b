// Uploads the turns of each session's conversation to its work record, as they grow.
//
// Mounting: the work provider makes one uploader for its life,
//   const uploader = createTurnUploader({ sessions: () => sessionsRef.current, heard, settled, ... });
// and calls uploader.uploadTurn on every agent.turn event of a conversation, uploadAllTurns on
// finish, sendOwed after each connection to TKH, retryFailed whenever the service answers,
// statusChanged on every row TKH tells, awaitBrief when a start sends its brief,
// queueSource/dropSource around a message or follow-up prompt, and sessionsChanged() whenever its
// session list changed (after the reference that `sessions` reads holds the new list).
// Uploads never show an error: a failed one is owed and sent again on a later change, or, when
// TKH's export failed it, once the service answers again or at the next connection. What the
// store keeps as owed (a session's `turns_owed`) outlives the page: each such conversation is read
// from TKH and compared with its record until the record holds every turn for good. What TKH told
// or gave of each conversation is the engine's record of how far it was heard, never a copy here.
import { api } from '../api';
import { errorStatus } from '../errors';
import { isTkhError, listProjects, pathKey, tkhClient, type TkhClient } from '../tkh';
import { isLive } from './runs';
import type { ConversationRecords } from './conversation';
import { agentWorks } from './decide';
import { isClosedInTkh, latestTurn, owedTurnsOf, recordOf, type OwedTurns, type Turn, type WorkSession } from './sessions';
import { finalOnRecord, saysConversationGone, sealedTurns, turnsForGood } from './turnWrites';
import {
  cutText,
  isClipped,
  isPersonTurn,
  keptTurnsOf,
  shouldUpload,
  takeSource,
  turnBody,
  turnKey,
  type TurnBody,
  type TurnRecord,
  type TurnSource,
  type TurnUpload,
} from './turns';

export interface TurnUploaderDeps {
  /** The provider's current sessions, as saved so far in this flow. */
  sessions: () => readonly WorkSession[];
  /** Tells the store that the conversation's record holds all its turns. */
  settled: (taskId: number, conversation: string) => Promise<void>;
  /** True while the store has not answered a save of the ticket's session: the session shown may
   * be one it refuses. */
  saving: (taskId: number) => boolean;
  /** The conversation's turns as TKH holds them (`agent.open`). */
  readTurns: (w: string, conversation: string) => Promise<readonly unknown[]>;
  /** How far each conversation was heard, with TKH's latest row of it: a row from before TKH went
   * away may say an agent works that stopped since, or count turns since deleted. */
  heard: ConversationRecords;
  now?: () => number;
}

export interface TurnUploader {
  uploadTurn: (conversation: string, index: number, turn: Turn) => Promise<void>;
  /** True when the record holds every turn TKH holds, for good. */
  uploadAllTurns: (session: WorkSession) => Promise<boolean>;
  /** The brief a start sent: shown as turn 0 and uploaded once its session has a work record. */
  awaitBrief: (conversation: string, brief: Turn) => void;
  /** The source of the conversation's next person turn. */
  queueSource: (conversation: string, source: TurnSource) => void;
  /** Takes a queued source off again, when its prompt failed. */
  dropSource: (conversation: string, source: TurnSource) => void;
  /** Brings every record still owed turns up to what TKH holds, as after a connection. On the
   * connection they were last read on, those TKH could not give then wait for the spaced retry or a
   * change of their run. */
  sendOwed: (sameConnection?: boolean) => Promise<void>;
  /** The service answered again: turns it or TKH's export failed are sent again. */
  retryFailed: () => void;
  /** Brings the record of a conversation the store owes up to date, as when its agent stopped. */
  catchUp: (conversation: string) => Promise<void>;
  /** TKH told the conversation's row: the record of an ended run's owed one whose agent works no
   * more is brought up to date. */
  statusChanged: (conversation: string) => void;
  /** After each change of the session list: sends the briefs and turns owed to runs that now have
   * their work record, and brings each owed record whose run started or ended since up to date. */
  sessionsChanged: () => void;
  /** Turn `index` as TKH told or gave it on this connection, or as owed to its record. */
  toldTurn: (conversation: string, index: number) => Turn | undefined;
}

/** How bringing a record up to date went: "writing" when it holds all but the turn the agent may
 * still write, "behind" when the service or TKH's export failed it, "unread" when TKH could not
 * give the conversation, "forgotten" when TKH no longer knows it, "gone" when the service no
 * longer has the record. */
type CatchUp = 'complete' | 'writing' | 'behind' | 'unread' | 'forgotten' | 'gone';

interface OwedTurn {
  turn: Turn;
  /** Owed because TKH could not give its whole text: asked again only when that answer may change. */
  whole: boolean;
}

/** Where a conversation's turns go: the session it belongs to, its record, TKH's window and the
 * folder the run worked in. */
interface Destination {
  owner: WorkSession;
  record: number | null;
  window: string;
  folder: string;
}

/** Where a conversation's run stands for its record. Over: the record gets no turn that TKH does
 * not hold now. Closed in TKH: its agent writes no more, though the run may be taken up again. */
type RunState = 'live' | 'closed' | 'over';

export function createTurnUploader({ sessions, settled, saving, readTurns, heard, now = Date.now }: TurnUploaderDeps): TurnUploader {
  /** A run is over only once the store holds its end: the store may refuse the save that ends it,
   * and would then owe the live run's turns no more. */
  function runState(owner: WorkSession, conversation: string): RunState {
    const ended = owner.conversation !== conversation || (!isLive(owner) && owner.status !== 'paused');
    if (ended && !saving(owner.task_id)) return 'over';
    return isClosedInTkh(owner) ? 'closed' : 'live';
  }

  /** TKH no longer knows the conversation, or closed it: its agent writes no more. */
  const writesNoMore = (owner: WorkSession, conversation: string) => heard.of(conversation).gone || runState(owner, conversation) === 'closed';

  const uploads = new Map<string, TurnUpload>();
  const sources = new Map<string, TurnSource>();
  const queues = new Map<string, TurnSource[]>();
  const owed = new Map<string, Map<number, OwedTurn>>();
  const briefs = new Map<string, Turn>();
  /** Owed conversations this page read since its last connection to TKH, and how their run stood. */
  const tried = new Map<string, RunState>();
  /** Owed conversations TKH could not give when last read. */
  const unread = new Set<string>();
  /** Owed conversations being brought up to date; true once asked again meanwhile. */
  const catching = new Map<string, boolean>();
  /** Owed conversations the service or TKH's export failed when last brought up to date, and those
   * TKH could not give that were asked again on the same connection. */
  const failed = new Set<string>();

  function destination(conversation: string): Destination | undefined {
    const list = sessions();
    const own = list.find((s) => s.conversation === conversation);
    if (own) return { owner: own, record: recordOf(own, conversation), window: own.window, folder: own.window_path };
    for (const owner of list) {
      const entry = owedTurnsOf(owner).find((e) => e.conversation === conversation);
      if (entry) return { owner, record: entry.record, window: entry.window, folder: entry.folder || owner.window_path };
    }
    return undefined;
  }
  /** Where a turn written before a start replaced its run goes: the start's session carries the
   * replaced run's record until it makes its own. A turn belongs to the run whose conversation it
   * is in, not to the ticket's newest run. */
  function replacedRunOf(conversation: string, index: number, turn: Turn): Destination | undefined {
    const written = heard.writtenAt(conversation, index, turn);
    const owner = sessions().find((s) => s.server_conversation === conversation && s.server_id !== null && Date.parse(s.started_at) > written);
    return owner && { owner, record: owner.server_id, window: owner.window, folder: owner.window_path };
  }

  /** Conversations of runs a start replaced, whose record a session carries. */
  const replacedConversations = () =>
    sessions()
      .filter((s) => s.server_id !== null && s.server_conversation !== '' && s.server_conversation !== s.conversation)
      .map((s) => s.server_conversation);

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
  const owe = (conversation: string, index: number, turn: Turn, whole = false) => owedOf(conversation).set(index, { turn, whole });
  const settle = (conversation: string, index: number) => owed.get(conversation)?.delete(index) ?? false;
  /** Uploads under way, by conversation: its record is up to date only once they have ended. */
  const sending = new Map<string, Set<Promise<void>>>();
  const underWay = (conversation: string, upload: Promise<void>): Promise<void> => {
    const out = sending.get(conversation) ?? new Set<Promise<void>>();
    sending.set(conversation, out.add(upload));
    const ended = () => {
      out.delete(upload);
      if (out.size === 0 && sending.get(conversation) === out) sending.delete(conversation);
    };
    return upload.then(ended, ended);
  };
  /** The last owed turn of a conversation the store owes went at last: its record is brought up
   * to date again, so that the store owes it no more once it holds every turn. */
  const caughtUpOnOwed = (conversation: string) => {
    if ((owed.get(conversation)?.size ?? 0) > 0 || !tried.has(conversation)) return;
    tried.delete(conversation);
    void catchUp(conversation);
  };

  /** The final turn, the person's or the agent's, with its whole text from TKH; not final while TKH
   * cannot give it, so that its clipped text is never the record's last word, unless TKH no longer
   * knows the conversation: the text it told is then all there will be. TKH's window on `folder`
   * now is asked when `w` names no window. */
  async function fullText(conversation: string, w: string, index: number, body: TurnBody, folder?: string): Promise<TurnBody> {
    if (!body.final) return body;
    const connection = heard.current;
    try {
      const reply = w ? await tkhClient.request<{ text?: unknown } | null>('agent.export', { w, conversation, turn: index }) : null;
      const text = reply?.text;
      return typeof text === 'string' && text !== '' ? { ...body, text: cutText(text) } : { ...body, final: false };
    } catch (error) {
      // A window id from before TKH restarted may name another folder's window now, or none.
      const now = folder && isTkhError(error) && error.kind === 'unknown' ? await folderWindowNow(tkhClient, folder) : undefined;
      if (now && now !== w) return fullText(conversation, now, index, body);
      if (!saysConversationGone(error)) return { ...body, final: false };
      heard.gone(conversation, connection);
      return body;
    }
  }

  /** Sends the turn to its record; `window` is TKH's window that holds the conversation now, when
   * the caller found it, else the one stored with the conversation. */
  async function uploadTurn(conversation: string, index: number, turn: Turn, window?: string): Promise<void> {
    const key = turnKey(conversation, index);
    if (isPersonTurn(turn) && !sources.has(key)) sources.set(key, takeSource(index, queueOf(conversation)));
    const own = conversation ? destination(conversation) : undefined;
    const to = own ?? (conversation ? replacedRunOf(conversation, index, turn) : undefined);
    if (!to) return;
    if (to.record === null) {
      owe(conversation, index, turn);
      return;
    }
    // A replaced run's record may hold the turn from before this page was opened: it goes once the
    // service told what the record holds, else at a later change of the sessions.
    if (!own && !uploads.has(key) && !(await tookHeld(conversation, to.record))) return;
    const body = { ...turnBody(turn, sources.get(key)), final: finalOnRecord(turn, writesNoMore(to.owner, conversation)) };
    const last = uploads.get(key);
    if (!shouldUpload(last, body, now())) return;
    // Taken before TKH is asked for the whole text, so that no other call sends the turn meanwhile.
    uploads.set(key, { text: body.text, final: body.final, at: now() });
    const where = { record: to.record, window: window ?? to.window, folder: to.folder };
    await underWay(conversation, sendTaken(conversation, index, turn, body, last, where));
  }

  /** Sends a turn taken for sending, `last` being what went of it before: with its whole text when
   * TKH told it clipped. */
  async function sendTaken(conversation: string, index: number, turn: Turn, body: TurnBody, last: TurnUpload | undefined, to: { record: number; window: string; folder: string }): Promise<void> {
    const key = turnKey(conversation, index);
    const whole = isClipped(turn) ? await fullText(conversation, to.window, index, body, to.folder) : body;
    if (whole.final !== body.final) {
      owe(conversation, index, turn, true);
      // Its clipped text went already: nothing new until TKH gives the whole.
      if (!shouldUpload(last, whole, now())) {
        if (last) uploads.set(key, last);
        else uploads.delete(key);
        return;
      }
    }
    const sent = { text: whole.text, final: whole.final, at: now() };
    uploads.set(key, sent);
    try {
      await api.work.putTurn(to.record, index, { ...whole });
      if (whole.final === body.final && settle(conversation, index)) caughtUpOnOwed(conversation);
    } catch (error) {
      if (errorStatus(error) === 409) {
        // The service keeps a final copy of this turn.
        settle(conversation, index);
        return;
      }
      // A later send of the turn, under way or gone, stands: it owes the turn if it fails.
      if (uploads.get(key) !== sent) return;
      // The record still holds what went of the turn before: never sent again, though what it
      // lacks may go at once.
      if (last) uploads.set(key, { ...last, at: 0 });
      else uploads.delete(key);
      owe(conversation, index, turn, whole.final !== body.final);
    }
  }

  /** The turns the record holds as final are never sent again, nor those it holds unfinished with
   * the same text. */
  function takeHeld(conversation: string, held: readonly TurnRecord[]): void {
    for (const { index, final, text } of held) {
      const key = turnKey(conversation, index);
      if (final === true) uploads.set(key, { text: text ?? '', final, at: now() });
      else if (!uploads.has(key)) uploads.set(key, { text: text ?? '', final: false, at: 0 });
    }
  }

  /** Takes what the record holds, false when the service could not tell. */
  async function tookHeld(conversation: string, record: number): Promise<boolean> {
    try {
      takeHeld(conversation, keptTurnsOf(await api.work.turns(record)));
      return true;
    } catch {
      return false;
    }
  }

  /** Reads the conversation from TKH and sends each turn its record lacks, final as TKH gave it. */
  async function sendAll(conversation: string, to: Destination): Promise<CatchUp> {
    if (heard.of(conversation).gone) return 'forgotten';
    if (to.record === null || !to.window) return 'behind';
    const connection = heard.current;
    try {
      const turns = (await readTurns(to.window, conversation)) as (Turn | null)[];
      takeHeld(conversation, keptTurnsOf(await api.work.turns(to.record)));
      for (const [index, read] of turns.entries()) {
        // A turn TKH told is its latest word on that index: the read may have been answered before it.
        const turn = heard.of(conversation).turns.get(index) ?? read;
        if (turn) await uploadTurn(conversation, index, turn, to.window);
      }
      // A turn another call is sending may yet fail, and be owed.
      await Promise.all(sending.get(conversation) ?? []);
      if ((owed.get(conversation)?.size ?? 0) > 0) return 'behind';
      // An export may have found meanwhile that TKH no longer knows the conversation.
      if (heard.of(conversation).gone) return 'forgotten';
      // A turn the agent may still write, or end, is not in its record for good yet: judged by
      // TKH's word on this connection, as the turns read are.
      const heldFinal = (index: number) => !!uploads.get(turnKey(conversation, index))?.final;
      return turnsForGood(turns, heard.rowHere(conversation), heldFinal) ? 'complete' : 'writing';
    } catch (error) {
      if (errorStatus(error) === 404) return 'gone';
      if (!isTkhError(error)) return 'behind';
      if (error.kind !== 'unknown') return 'unread';
      // A window id from before TKH restarted may name another folder's window now, or none.
      const w = await folderWindowNow(tkhClient, to.folder);
      if (w !== to.window) return w ? sendAll(conversation, { ...to, window: w }) : 'unread';
      // A read asked of an older window may have failed for it: that says nothing of the conversation.
      if (!saysConversationGone(error)) return 'unread';
      heard.gone(conversation, connection);
      return 'forgotten';
    }
  }

  /** What the record holds is all there will be of a conversation TKH no longer knows: each turn,
   * the agent's or the person's, it holds unfinished is made final, as TKH last told it when the
   * record missed that word, else as it stands. False when the service took not all. */
  async function sealRecord(conversation: string, record: number): Promise<boolean> {
    try {
      // A turn under way reaches the record, or is owed, before the record is read.
      await Promise.all(sending.get(conversation) ?? []);
      const kept = keptTurnsOf(await api.work.turns(record));
      for (const [index, body] of sealedTurns(kept, toldBodies(conversation))) await sealTurn(conversation, record, index, body);
      return true;
    } catch {
      return false;
    }
  }

  /** The turns TKH told of the conversation, on this connection or owed since, as they would go. */
  function toldBodies(conversation: string): Map<number, TurnBody> {
    const told = new Map([...(owed.get(conversation) ?? [])].map(([index, { turn }]) => [index, turn]));
    for (const [index, turn] of heard.of(conversation).turns) told.set(index, turn);
    return new Map([...told].map(([index, turn]) => [index, turnBody(turn, sources.get(turnKey(conversation, index)))]));
  }
  const toldTurnOf = (conversation: string, index: number) => heard.of(conversation).turns.get(index) ?? owed.get(conversation)?.get(index)?.turn;

  /** Sends a turn final, taken first as any upload, so that no other call sends it meanwhile; one
   * another call took or sent as it is goes once. */
  async function sealTurn(conversation: string, record: number, index: number, body: TurnBody): Promise<void> {
    const key = turnKey(conversation, index);
    const last = uploads.get(key);
    if (last?.final && last.text === body.text) return;
    uploads.set(key, { text: body.text, final: true, at: now() });
    try {
      await api.work.putTurn(record, index, { ...body });
    } catch (error) {
      if (last) uploads.set(key, { ...last, at: 0 });
      else uploads.delete(key);
      throw error;
    }
    settle(conversation, index);
  }

  async function uploadAllTurns(session: WorkSession): Promise<boolean> {
    const { conversation } = session;
    const to = conversation ? destination(conversation) : undefined;
    if (!to) return false;
    return (await sendAll(conversation, to)) === 'complete';
  }

  /** TKH cannot give the conversation of a run that is over, but its record holds every turn the
   * run had, final, none is owed and the agent works no more: there is nothing more to send. The
   * run had every turn TKH's row counts or TKH told. */
  async function recordHoldsRun(to: Destination, conversation: string): Promise<boolean> {
    const row = heard.row(conversation);
    const told = Math.max(-1, ...heard.of(conversation).turns.keys());
    // A run ended by a click counted its turns then: with no word of TKH on this connection, the
    // turn its agent's stop ended with may be past them.
    if (to.owner.status !== 'done' && !heard.rowHere(conversation) && told < 0) return false;
    const counted = to.owner.conversation === conversation ? latestTurn(to.owner.last_turn, row) : null;
    const last = counted === null ? null : Math.max(counted, told);
    if (last === null || to.record === null || (owed.get(conversation)?.size ?? 0) > 0 || agentWorks(row)) return false;
    const finals = new Set(keptTurnsOf(await api.work.turns(to.record).catch(() => [])).filter((t) => t.final === true).map((t) => t.index));
    return Array.from({ length: last + 1 }, (_, index) => index).every((index) => finals.has(index));
  }

  /** Brings an owed conversation's record up to date; once its run is over and the record holds
   * every turn, or TKH or the service no longer has the conversation's, the store owes it no more.
   * A read that failed is tried again at the next connection or when the run's state changes. */
  async function catchUp(conversation: string): Promise<void> {
    if (catching.has(conversation)) {
      catching.set(conversation, true);
      return;
    }
    catching.set(conversation, false);
    try {
      const to = destination(conversation);
      // Nothing can be read yet: a later change of the sessions brings the record or the window.
      if (!to || to.record === null || !to.window) return;
      const state = runState(to.owner, conversation);
      const result = await sendAll(conversation, to);
      tried.set(conversation, state);
      if (result === 'unread') unread.add(conversation);
      else unread.delete(conversation);
      // A forgotten conversation's record is all there is of it once its copy is sealed.
      const lost = result === 'gone' || (result === 'forgotten' && (await sealRecord(conversation, to.record)));
      // The service failed what it was sent, or the seal: tried again once it answers.
      if (result === 'behind' || (result === 'forgotten' && !lost)) failed.add(conversation);
      else failed.delete(conversation);
      if (lost) owed.delete(conversation);
      const over = state === 'over' && (result === 'complete' || (result === 'unread' && (await recordHoldsRun(to, conversation))));
      if (lost || (over && stillOver(conversation))) await settled(to.owner.task_id, conversation);
      // Settled, it is owed again only once a save shows its agent wrote on; unsettled, a save of
      // its session was under way or the run taken up: either way, read again at a later change.
      if (lost || over) tried.delete(conversation);
    } finally {
      const again = catching.get(conversation);
      catching.delete(conversation);
      if (again && waitsForRetry(conversation)) failed.add(conversation);
      else if (again) void catchUp(conversation);
    }
  }

  /** The person may have taken the run up again while its record was brought up to date. */
  function stillOver(conversation: string): boolean {
    const to = destination(conversation);
    return !!to && runState(to.owner, conversation) === 'over';
  }

  /** TKH could not give the conversation just now and its run stands as it did then: asked again on
   * the same connection, it waits for the spaced retry instead of being read again at once. */
  function waitsForRetry(conversation: string): boolean {
    const to = destination(conversation);
    return unread.has(conversation) && !!to && tried.get(conversation) === runState(to.owner, conversation);
  }

  const owedConversations = (): { owner: WorkSession; entry: OwedTurns }[] =>
    sessions().flatMap((owner) => owedTurnsOf(owner).map((entry) => ({ owner, entry })));

  async function sendOwed(sameConnection = false): Promise<void> {
    for (const conversation of [...tried.keys()]) {
      if (sameConnection && waitsForRetry(conversation)) failed.add(conversation);
      else tried.delete(conversation);
    }
    for (const { entry } of owedConversations()) if (!tried.has(entry.conversation)) await catchUp(entry.conversation);
  }

  /** The service answers again: what it or TKH's export failed is tried again. Also a spaced retry
   * of exports that keep failing, which no change of the sessions can mend, and of reads that TKH
   * could not give on a connection it stayed on. */
  function retryFailed(): void {
    for (const [conversation, turns] of owed) {
      for (const [index, { turn }] of [...turns].sort(([a], [b]) => a - b)) void uploadTurn(conversation, index, turn);
    }
    // TKH staying connected may give at the next try an ended run's conversation the store owes that
    // it could not give once, as when it did not answer in time: no change of the run will ask again.
    const owedOver = (conversation: string) => owedConversations().some(({ entry }) => entry.conversation === conversation) && stillOver(conversation);
    for (const conversation of new Set([...failed, ...[...unread].filter(owedOver)])) {
      tried.delete(conversation);
      void catchUp(conversation);
    }
  }

  function sessionsChanged(): void {
    // A start may show the replaced run's record only after TKH told turns written before it.
    for (const conversation of replacedConversations()) {
      if (!destination(conversation)) for (const [index, turn] of heard.of(conversation).turns) void uploadTurn(conversation, index, turn);
    }
    for (const [conversation, brief] of [...briefs]) {
      const to = destination(conversation);
      if (!to) continue;
      briefs.delete(conversation);
      if (to.record === null) owe(conversation, 0, brief);
      else if (!uploads.has(turnKey(conversation, 0))) void uploadTurn(conversation, 0, brief);
    }
    for (const [conversation, turns] of owed) {
      const to = destination(conversation);
      if (turns.size === 0 || !to || to.record === null) continue;
      const inOrder = [...turns].sort(([a], [b]) => a - b);
      // A change of the sessions cannot change what TKH's export answers.
      for (const [index, { turn, whole }] of inOrder) if (!whole) void uploadTurn(conversation, index, turn);
    }
    // Turns written before the record existed, or while this page was closed, are read from TKH
    // once the record is there, and again once the run is closed in TKH or over.
    for (const { owner, entry } of owedConversations()) {
      if (recordOf(owner, entry.conversation) === null) continue;
      // One being brought up to date may have judged the run as it stood before this change.
      const judged = catching.has(entry.conversation) ? undefined : tried.get(entry.conversation);
      if (judged !== runState(owner, entry.conversation)) void catchUp(entry.conversation);
    }
  }

  /** The agent of an ended run's conversation the store owes works no more: what it wrote may be
   * its last. A live run's is brought up to date as the run ends. */
  function statusChanged(conversation: string): void {
    if (agentWorks(heard.row(conversation))) return;
    const owes = owedConversations().some(({ owner, entry }) => entry.conversation === conversation && runState(owner, conversation) === 'over');
    if (owes) void catchUp(conversation);
  }

  return {
    uploadTurn: async (conversation, index, turn) => {
      await uploadTurn(conversation, index, turn);
      // TKH may tell an ended run's last turn after its idle: the record may hold every turn now.
      statusChanged(conversation);
    },
    uploadAllTurns,
    sendOwed,
    retryFailed,
    catchUp,
    awaitBrief: (conversation, brief) => briefs.set(conversation, brief),
    queueSource: (conversation, source) => queueOf(conversation).push(source),
    dropSource: (conversation, source) => {
      const queue = queueOf(conversation);
      const at = queue.indexOf(source);
      if (at >= 0) queue.splice(at, 1);
    },
    sessionsChanged,
    statusChanged,
    toldTurn: toldTurnOf,
  };
}

/** TKH's window on the folder now, found by its path. */
export async function folderWindowNow(client: TkhClient, folder: string): Promise<string | undefined> {
  const projects = await listProjects(client).catch(() => []);
  return projects.find((p) => p.window && pathKey(p.path) === pathKey(folder))?.window || undefined;
}
