// How far each conversation was heard from TKH: its latest row, the turns TKH told or gave on this
// connection, by index, the turn the conversation's steps took last, the whole reads asked, and its
// word on a cancel of the conversation's agent. A told turn is TKH's latest word on
// its index; a read fills only the indexes not told. A conversation is read whole at most twice on
// a connection: TKH tells every turn written since, so a later gap is one its events fill. TKH
// going away starts the turns and reads afresh, and a read asked before that fills none of the new
// ones; the rows, the turn taken last and the closed conversations read stay, as what the page knew
// before, not as TKH's word on the new connection.
// A read counts once asked, as TKH may answer it though the page never hears the answer; one that
// failed counts no more. A read still out when TKH comes back counts on the new connection too, as
// the page cannot know which connection carried it to TKH; unless it is answered before the page
// hears TKH back, as nothing the new connection carries comes before the word that it is up.
import { isEndedByAgent, latestTurn, type ConversationRow, type Turn } from './sessions';
import { isFinalTurn, isPersonTurn } from './turns';

/** What TKH said of one conversation on this connection. */
export interface HeardConversation {
  /** The turns TKH told or gave, by index. */
  readonly turns: ReadonlyMap<number, Turn>;
  /** TKH answered a cancel of the conversation's agent. */
  readonly cancelAnswered: boolean;
  /** TKH no longer knows the conversation. */
  readonly gone: boolean;
  /** The person's cancel was asked on this connection: a row TKH gave on it may be older than the click. */
  readonly cancelAskedHere: boolean;
  /** TKH told, on this connection, the agent ending a turn of its own accord: an idle row since is
   * the agent's own end, not a stop, and TKH goes on with what the person queued before it. */
  readonly endedByAgentHere: boolean;
  /** TKH gave the conversation whole on this connection since the agent last ended a turn of its
   * own accord: turns told alone may leave out some, as may a read before that end. */
  readonly readHere: boolean;
}

interface Word {
  cancelAnswered: boolean;
  gone: boolean;
  cancelAskedHere: boolean;
  endedByAgentHere: boolean;
  readHere: boolean;
}

/** A turn by its index. */
export interface IndexedTurn {
  readonly index: number;
  readonly turn: Turn;
}

const noWord: Word = { cancelAnswered: false, gone: false, cancelAskedHere: false, endedByAgentHere: false, readHere: false };

/** The connection a word was asked on: one asked on an older connection is not taken. */
export type Connection = number;

/** A whole read of a conversation on this connection, answered or under way. */
export interface WholeRead {
  readonly turns: Promise<Turn[]>;
  /** TKH's row of the conversation when it was asked. */
  readonly row: ConversationRow | undefined;
  /** A turn was told since it was asked: what it gives may not be TKH's last word. */
  readonly old: boolean;
}

/** Whole reads of a conversation on one connection, past which its events alone fill it. */
export const readsPerConnection = 2;

/** TKH's latest row says nothing new of the conversation since the row `asked`: it is that row,
 * none came yet, or it counts as many turns and says the same of the agent. */
function sameWord(asked: ConversationRow | undefined, latest: ConversationRow | undefined): boolean {
  if (asked === latest) return true;
  return typeof latest?.turns === 'number' && asked?.turns === latest.turns && asked.status === latest.status;
}

export class ConversationRecords {
  /** TKH's latest row of each conversation, with the connection it gave it on. */
  private rowsGiven = new Map<string, { row: ConversationRow; connection: Connection }>();
  private turns = new Map<string, Map<number, Turn>>();
  /** The indexes TKH told, by conversation: a read never takes their place. */
  private toldIndexes = new Map<string, Set<number>>();
  private words = new Map<string, Word>();
  private reads = new Map<string, number>();
  /** The last whole read of each conversation on this connection, until it failed. */
  private lastReads = new Map<string, { turns: Promise<Turn[]>; row: ConversationRow | undefined; old: boolean }>();
  /** Conversations of ended runs read while TKH listed them closed: closed, they gain no turns. */
  private readClosed = new Set<string>();
  /** Reads asked and neither answered nor failed, by conversation, whatever their connection. */
  private readsOut = new Map<string, number>();
  /** The turn each conversation's steps took last, told or caught up to by a read: how far its run
   * followed, kept when TKH goes away. */
  private cursors = new Map<string, IndexedTurn>();
  /** How many cancels of each conversation's agent the person asked: an answer is to the latest. */
  private cancelAsks = new Map<string, number>();
  private connection: Connection = 0;
  /** TKH was heard connected since it last went away. */
  private heardBack = true;

  /** The connection words asked now belong to. */
  get current(): Connection {
    return this.connection;
  }

  of(conversation: string): HeardConversation {
    return { turns: this.turns.get(conversation) ?? new Map(), ...(this.words.get(conversation) ?? noWord) };
  }

  /** TKH's latest row of the conversation, given on this connection or before. */
  row(conversation: string): ConversationRow | undefined {
    return this.rowsGiven.get(conversation)?.row;
  }

  /** TKH's latest row of the conversation, when it gave it on this connection. */
  rowHere(conversation: string): ConversationRow | undefined {
    const given = this.rowsGiven.get(conversation);
    return given?.connection === this.connection ? given.row : undefined;
  }

  /** TKH gave the conversation's row: its latest word on it. */
  gaveRow(row: ConversationRow): void {
    this.rowsGiven.set(row.id, { row, connection: this.connection });
  }

  /** TKH's rows as they stand now, for `keepListed` to tell the rows given since. */
  rows(): ReadonlyMap<string, ConversationRow> {
    return new Map([...this.rowsGiven].map(([id, { row }]) => [id, row]));
  }

  /**
   * Keeps rows TKH listed, each unless a status event replaced its row since `before` was taken:
   * TKH tells every change, so that event is at least as new as the list. Gives the rows kept.
   */
  keepListed(listed: readonly ConversationRow[], before: ReadonlyMap<string, ConversationRow>): ConversationRow[] {
    return listed.map((row) => {
      const told = this.row(row.id);
      if (told && told !== before.get(row.id)) return told;
      this.gaveRow(row);
      return row;
    });
  }

  /** TKH gave the conversation's row or one of its turns on this connection. */
  toldOf(conversation: string): boolean {
    return this.has(conversation) || this.rowHere(conversation) !== undefined;
  }

  /** The turns TKH gave or told on this connection, when they are every turn its row counts. An
   * unfinished turn may end with no turn told: it serves only while the row says busy. */
  whole(conversation: string): Turn[] | undefined {
    const known = this.turns.get(conversation);
    const row = this.row(conversation);
    if (!known || typeof row?.turns !== 'number' || known.size < row.turns) return undefined;
    const turns = Array.from({ length: known.size }, (_, index) => known.get(index));
    const ended = (turn: Turn | undefined, index: number) => turn !== undefined && (isFinalTurn(turn) || (row.status === 'busy' && index === turns.length - 1));
    return turns.every(ended) ? (turns as Turn[]) : undefined;
  }

  /** TKH told or gave the conversation's turns on this connection, even none. */
  has(conversation: string): boolean {
    return this.turns.has(conversation);
  }

  /** TKH told the turn: its latest word on that index. */
  told(conversation: string, index: number, turn: Turn): void {
    const read = this.lastReads.get(conversation);
    if (read) read.old = true;
    this.turnsOf(conversation).set(index, turn);
    this.toldIndexes.set(conversation, (this.toldIndexes.get(conversation) ?? new Set()).add(index));
    // A read before the agent ended its turn lacks what the person queued behind it.
    if (isEndedByAgent(turn)) this.words.set(conversation, { ...(this.words.get(conversation) ?? noWord), endedByAgentHere: true, readHere: false });
  }

  /** The conversation's steps took turn `index` in: the one told last, or the last a read caught
   * its run up to, whichever came later. */
  took(conversation: string, index: number, turn: Turn): void {
    this.cursors.set(conversation, { index, turn });
  }

  /** The turn the conversation's steps took last, on this connection or before. */
  cursor(conversation: string): IndexedTurn | undefined {
    return this.cursors.get(conversation);
  }

  /** The turn the conversation's steps took last, when TKH's `row` counts it as its last, or
   * counts none: an idle can end only that turn. */
  countedLast(conversation: string, row: ConversationRow): IndexedTurn | null {
    const held = this.cursors.get(conversation);
    if (!held) return null;
    return (latestTurn(null, row) ?? held.index) === held.index ? held : null;
  }

  /** The conversation's steps took no turn, or none as far as turn `last`. */
  tookShortOf(conversation: string, last: number): boolean {
    const held = this.cursors.get(conversation);
    return !held || held.index < last;
  }

  /** The conversation is read whole now, by `ask`: what it gives fills the record once answered,
   * on the connection it was asked on. */
  read(conversation: string, ask: () => Promise<Turn[]>): Promise<Turn[]> {
    const connection = this.reading(conversation);
    const turns = ask();
    const read = { turns, row: this.row(conversation), old: false };
    this.lastReads.set(conversation, read);
    void turns.then(
      (answer) => this.gave(conversation, answer, connection),
      () => this.readFailed(conversation),
    );
    // A failed read is asked again by the next that needs it.
    turns.catch(() => {
      if (this.lastReads.get(conversation) === read) this.lastReads.delete(conversation);
    });
    return turns;
  }

  /** The conversation is read whole now: the connection its answer belongs to. */
  reading(conversation: string): Connection {
    this.reads.set(conversation, (this.reads.get(conversation) ?? 0) + 1);
    this.readsOut.set(conversation, (this.readsOut.get(conversation) ?? 0) + 1);
    return this.connection;
  }

  /** The last whole read of the conversation, while it serves: no turn was told since it was asked,
   * and TKH's latest row says nothing new since the row it was asked under. */
  servingRead(conversation: string): Promise<Turn[]> | undefined {
    const read = this.lastReads.get(conversation);
    return read && !read.old && sameWord(read.row, this.row(conversation)) ? read.turns : undefined;
  }

  /** The last whole read of the conversation on this connection, answered or under way, unless it failed. */
  lastRead(conversation: string): WholeRead | undefined {
    return this.lastReads.get(conversation);
  }

  /** The ended run's conversation is read while TKH lists it closed, once: false when it was read so. */
  readWhileClosed(conversation: string): boolean {
    if (this.readClosed.has(conversation)) return false;
    this.readClosed.add(conversation);
    return true;
  }

  /** Whether the conversation was read while TKH listed it closed. */
  wasReadClosed(conversation: string): boolean {
    return this.readClosed.has(conversation);
  }

  /** What a read of the closed conversation found was not kept: it counts as unread. */
  closedReadLost(conversation: string): void {
    this.readClosed.delete(conversation);
  }

  /** A read failed: it gave nothing, and may be asked again. One asked on an
   * earlier connection was out on this one, and counted on it. */
  readFailed(conversation: string): void {
    this.readAnswered(conversation);
    this.uncount(conversation);
  }

  /** A read on `connection` gave the conversation's turns: they fill the indexes not told, in
   * place of what an earlier read gave. One of an earlier connection answered before TKH was heard
   * back came on a connection that is gone, and is no read of this one. */
  gave(conversation: string, turns: readonly Turn[], connection: Connection): void {
    this.readAnswered(conversation);
    if (connection !== this.connection) {
      if (!this.heardBack) this.uncount(conversation);
      return;
    }
    this.words.set(conversation, { ...(this.words.get(conversation) ?? noWord), readHere: true });
    const known = this.turnsOf(conversation);
    const told = this.toldIndexes.get(conversation);
    for (const [index, turn] of turns.entries()) if (!told?.has(index)) known.set(index, turn);
  }

  /** The conversation was read whole as often on this connection as it is read, answered or still
   * out: its events fill what it lacks. */
  readEnough(conversation: string): boolean {
    return (this.reads.get(conversation) ?? 0) >= readsPerConnection;
  }

  /** The turns TKH told or gave from the first, up to the first it did not. */
  fromStart(conversation: string): Turn[] {
    const known = this.turns.get(conversation) ?? new Map<number, Turn>();
    const turns: Turn[] = [];
    for (let turn = known.get(0); turn !== undefined; turn = known.get(turns.length)) turns.push(turn);
    return turns;
  }

  /** The turns past `index` TKH told or gave, in order. */
  after(conversation: string, index: number): [number, Turn][] {
    return [...(this.turns.get(conversation) ?? [])].filter(([at]) => at > index).sort(([a], [b]) => a - b);
  }

  /** The person's turn that turn `index` is or follows, with its index: the nearest told or given
   * at or before it. */
  personTurnOf(conversation: string, index: number, turn: Turn): [number, Turn] | undefined {
    const known = this.turns.get(conversation);
    for (let at = index, person: Turn | undefined = turn; at >= 0; at -= 1, person = known?.get(at)) {
      if (person && isPersonTurn(person)) return [at, person];
    }
    return undefined;
  }

  /** When turn `index` was written, as TKH's word on this connection tells: a person's turn by its
   * own time, the agent's, which carries none, by that of the person's turn it follows. NaN when
   * none tells. */
  writtenAt(conversation: string, index: number, turn: Turn): number {
    const person = this.personTurnOf(conversation, index, turn)?.[1];
    return typeof person?.at === 'string' ? Date.parse(person.at) : NaN;
  }

  /** The conversation's agent is to be cancelled anew, asked on this connection: TKH's answer to an
   * earlier cancel says nothing of this one. */
  cancelAsked(conversation: string): void {
    this.cancelAsks.set(conversation, this.asksOf(conversation) + 1);
    this.words.set(conversation, { ...(this.words.get(conversation) ?? noWord), cancelAnswered: false, cancelAskedHere: true });
  }

  /** The cancel of the conversation's agent asked last, for the answer of a request sent now. */
  asksOf(conversation: string): number {
    return this.cancelAsks.get(conversation) ?? 0;
  }

  /** TKH answered, on `connection`, a cancel of the conversation's agent sent when `asks` were asked:
   * a cancel asked since, as the person's click once they wrote on, is not answered by it. */
  cancelAnswered(conversation: string, connection: Connection, asks = this.asksOf(conversation)): void {
    if (connection !== this.connection || asks !== this.asksOf(conversation)) return;
    this.words.set(conversation, { ...(this.words.get(conversation) ?? noWord), cancelAnswered: true });
  }

  /** TKH said, on `connection`, that it no longer knows the conversation. */
  gone(conversation: string, connection: Connection): void {
    if (connection === this.connection) this.words.set(conversation, { ...(this.words.get(conversation) ?? noWord), gone: true });
  }

  /** TKH went away: nothing it said before is its word once it is back. */
  forget(): void {
    this.turns = new Map();
    this.toldIndexes = new Map();
    this.words = new Map();
    this.reads = new Map(this.readsOut);
    this.lastReads = new Map();
    this.connection += 1;
    this.heardBack = false;
  }

  /** TKH is connected: answers from now on may come on this connection. */
  back(): void {
    this.heardBack = true;
  }

  private readAnswered(conversation: string): void {
    this.readsOut.set(conversation, Math.max(0, (this.readsOut.get(conversation) ?? 0) - 1));
  }

  private uncount(conversation: string): void {
    this.reads.set(conversation, Math.max(0, (this.reads.get(conversation) ?? 0) - 1));
  }

  private turnsOf(conversation: string): Map<number, Turn> {
    const known = this.turns.get(conversation) ?? new Map<number, Turn>();
    this.turns.set(conversation, known);
    return known;
  }
}
