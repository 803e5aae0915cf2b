// The store's data and the work that keeps it fresh, apart from rendering: StoreProvider
// renders its state, and its actions are the store's actions.
import { api, type BoardPref } from '../api';
import { errorStatus, errorText } from '../errors';
import { isIdRecord, nextFrame, objectOf, type JsonObject } from '../lib';
import { ticketKey, type Label, type Stage, type Ticket } from '../tickets';
import { defaultBoardPref, prefQuery } from './boardPref';
import { changesPageOf, eventTargets, mergeNewer, mergeOlder } from './changes';
import { peopleOf, type PersonRecord } from './people';
import { doneCountsOf } from './progress';
import { applyPatch, isOpenTicket, removeFrom, rollbackPatch, upsertIn, type PendingPatch } from './tickets';
import { Timers } from './timers';
import type { ChangeEvent, LiveState, ProjectBoard, Store } from './types';

/** What the store holds; the rest of its value is passed in or derived from this. */
export type StoreState = Omit<Store, 'auth' | 'settings' | 'people' | 'projectById' | keyof StoreActions>;

export type StoreActions = Pick<
  Store,
  | 'refresh'
  | 'showProject'
  | 'loadAssignable'
  | 'reloadBoards'
  | 'loadOlderChanges'
  | 'upsert'
  | 'createLabel'
  | 'edit'
  | 'move'
  | 'setBoardPref'
  | 'setBanner'
  | 'clearBanner'
>;

const feedMs = 5_000;
const movedMs = 5_000;
const refreshWithFeedMs = 10 * 60_000;
const defaultPollSeconds = 30;
const olderPage = 30;
const recentLimit = 200;
const batchTicketLimit = 25;

function initialState(): StoreState {
  return {
    me: null,
    programs: [],
    open: [],
    labels: [],
    dashboard: null,
    doneCounts: {},
    assignable: {},
    boards: [],
    project: null,
    recent: [],
    recentMore: false,
    live: 'connecting',
    loading: false,
    loadedAt: null,
    loadError: '',
    moved: new Set(),
    busy: new Set(),
    changed: { ids: [], n: 0 },
    feed: { events: [], n: 0 },
    banner: '',
  };
}

/** Whether the two preferences ask the service for the same tickets. */
function sameQuery(one: BoardPref, other: BoardPref): boolean {
  return JSON.stringify(prefQuery(one)) === JSON.stringify(prefQuery(other));
}

function placeholderBoard(id: number): ProjectBoard {
  return {
    id,
    tickets: [],
    stages: [],
    board: null,
    createWorkflow: null,
    pref: { ...defaultBoardPref },
    stripCounts: {},
    loading: true,
    error: '',
  };
}

function withMember<T>(set: ReadonlySet<T>, member: T, present: boolean): Set<T> {
  const next = new Set(set);
  if (present) next.add(member);
  else next.delete(member);
  return next;
}

const ignore = () => {};

export function pollSecondsOf(settings: JsonObject | undefined): number {
  const seconds = settings?.poll_seconds;
  return typeof seconds === 'number' && seconds > 0 ? seconds : defaultPollSeconds;
}

export class Backlog {
  private current: StoreState = initialState();
  private readonly listeners = new Set<(state: StoreState) => void>();
  private readonly timers = new Timers();
  private stopped = false;
  /** The refresh under way, and the one asked for while it runs. */
  private refreshing: Promise<void> | null = null;
  private refreshAfter: Promise<void> | null = null;
  /** The last stage seen of each ticket; tells a move made elsewhere from one made here. */
  private readonly stageOf = new Map<number, number | undefined>();
  private readonly assignableAsked = new Set<number>();
  /** Where the next feed poll reads from; null before the first poll. */
  private cursor: number | null = null;
  private olderCursor: number | null = null;
  /** Counts board loads, so that only the latest one lands. */
  private boardLoads = 0;
  /** Each project's board preference as last read or set. */
  private readonly knownPrefs = new Map<number, BoardPref>();

  constructor(private pollSeconds: number) {}

  get state(): StoreState {
    return this.current;
  }

  subscribe(listener: (state: StoreState) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  start(): void {
    api.me().then(
      (me) => this.update({ me: objectOf(me) }),
      (failure) => this.update({ loadError: errorText(failure) }),
    );
    void this.refresh();
    void this.poll();
    this.armRefresh();
  }

  /** Ends the store's work: no timer fires and no late answer changes anything any more. */
  stop(): void {
    this.stopped = true;
    this.timers.close();
  }

  setPollSeconds(seconds: number): void {
    if (seconds === this.pollSeconds) return;
    this.pollSeconds = seconds;
    this.armRefresh();
  }

  /** Applies a change; listeners hear of it only when a member really changed. */
  private update(patch: Partial<StoreState>): void {
    if (this.stopped) return;
    const keys = Object.keys(patch) as (keyof StoreState)[];
    if (keys.every((key) => Object.is(patch[key], this.current[key]))) return;
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  /** Changes the board data when it is that project's; the shown one's when no id is given. */
  private updateBoard(change: (board: ProjectBoard) => Partial<ProjectBoard>, id = this.current.project?.id): void {
    const board = this.current.project;
    if (board && board.id === id) this.update({ project: { ...board, ...change(board) } });
  }

  private armRefresh(): void {
    const ms = this.current.live === 'feed' ? refreshWithFeedMs : this.pollSeconds * 1000;
    this.timers.after('refresh', ms, () => {
      this.armRefresh();
      void this.refresh();
    });
  }

  private setLive(live: LiveState): void {
    if (live === this.current.live) return;
    this.update({ live });
    this.armRefresh();
  }

  /** Reloads everything; while a refresh runs, asking again only waits for that one. */
  refresh = (): Promise<void> => {
    this.refreshing ??= this.reload().finally(() => (this.refreshing = null));
    return this.refreshing;
  };

  /** Refreshes after the running refresh, which may have read the service before these changes. */
  private refreshAgain(): Promise<void> {
    if (!this.refreshing) return this.refresh();
    this.refreshAfter ??= this.refreshing.then(() => {
      this.refreshAfter = null;
      return this.stopped ? undefined : this.refresh();
    });
    return this.refreshAfter;
  }

  private async reload(): Promise<void> {
    this.update({ loading: true });
    try {
      const [programs, open, dashboard, labels] = await Promise.all([
        api.programs(),
        api.openTickets(),
        api.dashboard(),
        api.labels(),
      ]);
      this.rememberStages(open);
      this.assignableAsked.clear();
      this.update({
        programs,
        open,
        dashboard: objectOf(dashboard),
        labels: labels as unknown as Label[],
        loadedAt: Date.now(),
        loadError: '',
      });
      const shown = this.current.project;
      await Promise.all([this.reloadDoneCounts(), this.reloadBoards(), shown && this.loadBoard(shown.id, true)]);
    } catch (failure) {
      this.update({ loadError: errorText(failure) });
    } finally {
      this.update({ loading: false });
    }
  }

  private rememberStages(tickets: readonly Ticket[]): void {
    for (const ticket of tickets) this.stageOf.set(ticket.id, ticket.stage);
  }

  private reloadDoneCounts(): Promise<void> {
    return api.progress().then((progress) => this.update({ doneCounts: doneCountsOf(progress) }), ignore);
  }

  reloadBoards = (): Promise<JsonObject[]> =>
    api.savedBoards.list().then(
      (boards) => {
        this.update({ boards });
        return boards;
      },
      () => [],
    );

  private async poll(): Promise<void> {
    try {
      if (this.cursor === null) await this.firstPoll();
      else await this.readNewChanges(this.cursor);
      this.setLive('feed');
    } catch (failure) {
      // Without a change feed the service is only polled, for the rest of this store's life.
      if (errorStatus(failure) === 404) {
        this.setLive('polling');
        return;
      }
    }
    this.timers.after('feed', feedMs, () => void this.poll());
  }

  /** Learns where the feed stands and fills the recent list with the latest events. */
  private async firstPoll(): Promise<void> {
    const now = changesPageOf(await api.changes());
    this.cursor = now.cursor ?? 0;
    try {
      const latest = changesPageOf(await api.changesBefore(this.cursor + 1, olderPage));
      this.olderCursor = latest.cursor;
      const { events } = latest;
      this.update({ recentMore: latest.more, recent: mergeOlder(this.current.recent, events, recentLimit) });
      if (events.length > 0) this.update({ feed: { events, n: this.current.feed.n + 1 } });
    } catch {
      // The recent list starts empty; the feed itself works.
    }
  }

  /**
   * Reads every page after the cursor, then applies them as one batch. The cursor moves only
   * once the batch is applied, so a page that fails part-way loses nothing: the next poll
   * reads the same events again.
   */
  private async readNewChanges(from: number): Promise<void> {
    const events: ChangeEvent[] = [];
    let at = from;
    for (;;) {
      const page = changesPageOf(await api.changes(at));
      events.push(...page.events);
      const next = page.cursor ?? at;
      // A cursor that does not advance would ask for the same page for ever.
      const advanced = next > at;
      at = Math.max(at, next);
      if (!page.more || !advanced || this.stopped) break;
    }
    await this.applyBatch(events);
    this.cursor = at;
  }

  private async applyBatch(events: ChangeEvent[]): Promise<void> {
    if (events.length === 0) return;
    this.update({
      feed: { events, n: this.current.feed.n + 1 },
      recent: mergeNewer(this.current.recent, events, recentLimit),
    });
    const counting = events.some((e) => e.verb === 'stage_changed' || e.verb === 'created');
    const targets = eventTargets(events, batchTicketLimit);
    await Promise.all([
      counting && this.reloadDoneCounts(),
      targets.full ? this.refreshAgain() : this.fetchChanged(targets.refetch, targets.remove),
    ]);
    const ids = [...new Set(events.map((event) => event.task))];
    this.update({ changed: { ids, n: this.current.changed.n + 1 } });
  }

  private async fetchChanged(refetch: number[], remove: number[]): Promise<void> {
    const moved: number[] = [];
    await Promise.all(
      refetch.map(async (id) => {
        try {
          const ticket = await api.ticket(id);
          if (!isIdRecord(ticket)) return;
          if (this.movedElsewhere(ticket)) moved.push(id);
          this.upsert(ticket);
        } catch (failure) {
          // Deleted, or moved out of this sign-in's reach.
          if (errorStatus(failure) === 404) this.removeTicket(id);
        }
      }),
    );
    for (const id of remove) this.removeTicket(id);
    this.markMoved(moved);
    await api.dashboard().then((dashboard) => this.update({ dashboard: objectOf(dashboard) }), ignore);
  }

  /** A stage change seen while this person's own edit of the ticket is in flight is theirs. */
  private movedElsewhere(ticket: Ticket): boolean {
    if (!this.stageOf.has(ticket.id) || this.current.busy.has(ticket.id)) return false;
    return this.stageOf.get(ticket.id) !== ticket.stage;
  }

  private removeTicket(id: number): void {
    this.update({ open: removeFrom(this.current.open, id) });
    this.updateBoard((board) => ({ tickets: removeFrom(board.tickets, id) }));
  }

  private markMoved(ids: number[]): void {
    if (ids.length === 0) return;
    this.update({ moved: new Set([...this.current.moved, ...ids]) });
    for (const id of ids) {
      const leave = () => this.update({ moved: withMember(this.current.moved, id, false) });
      this.timers.after(`moved:${id}`, movedMs, leave);
    }
  }

  upsert = (ticket: Ticket): void => {
    this.update({ open: upsertIn(this.current.open, ticket, isOpenTicket) });
    this.updateBoard((board) => this.boardWith(board, ticket));
    this.stageOf.set(ticket.id, ticket.stage);
  };

  /** The board after a ticket changed; a ticket that goes into a hidden Done column is counted there once. */
  private boardWith(board: ProjectBoard, ticket: Ticket): Partial<ProjectBoard> {
    const belongs = ticket.task_project_id === board.id;
    if (!(board.pref.hide_done && belongs && ticket.stage_category === 'done')) {
      return { tickets: upsertIn(board.tickets, ticket, (t) => t.task_project_id === board.id && !t.archived) };
    }
    const tickets = removeFrom(board.tickets, ticket.id);
    const known = this.stageOf.get(ticket.id);
    const stage = ticket.stage;
    if (known === undefined || stage === undefined || known === stage) return { tickets };
    return { tickets, stripCounts: { ...board.stripCounts, [stage]: (board.stripCounts[stage] ?? 0) + 1 } };
  }

  showProject = (id: number | null): void => {
    if (id === (this.current.project?.id ?? null)) return;
    if (id === null) {
      this.boardLoads++;
      this.update({ project: null });
      return;
    }
    void this.loadBoard(id, false);
  };

  /** Loads a project's board data; quiet keeps what is shown until the answer is there. */
  private async loadBoard(id: number, quiet: boolean): Promise<void> {
    const load = ++this.boardLoads;
    const landed = () => load === this.boardLoads && this.current.project?.id === id;
    if (!quiet) this.update({ project: placeholderBoard(id) });
    try {
      // The tickets are asked for under the preference last known, alongside it; again only if it changed.
      const guess = this.knownPrefs.get(id) ?? defaultBoardPref;
      const [pref, guessed, ordered] = await Promise.all([
        api.boardPref.get(id),
        api.projectTickets(id, prefQuery(guess)),
        api.projectStages(id),
      ]);
      this.knownPrefs.set(id, pref);
      const tickets = sameQuery(pref, guess) ? guessed : await api.projectTickets(id, prefQuery(pref));
      const stripCounts = pref.hide_done ? await this.hiddenDoneCounts(id, ordered.stages, pref) : {};
      // The answer's parse took this task; an opening draws the board in the next frame, so that
      // a big project's parse and its first draw are not one long wait for a frame.
      if (!quiet) await nextFrame();
      if (!landed()) return;
      this.rememberStages(tickets);
      this.update({ project: { id, tickets, ...ordered, pref, stripCounts, loading: false, error: '' } });
    } catch (failure) {
      if (landed()) this.updateBoard(() => ({ loading: false, error: errorText(failure) }));
    }
  }

  private async hiddenDoneCounts(project: number, stages: Stage[], pref: BoardPref): Promise<Record<number, number>> {
    const done = stages.filter((stage) => stage.category === 'done');
    const counts = await Promise.all(
      done.map((stage) => api.doneCount(project, stage.id, pref.done_days).catch(() => 0)),
    );
    return Object.fromEntries(done.map((stage, at) => [stage.id, counts[at]]));
  }

  loadAssignable = (project: number): void => {
    if (this.assignableAsked.has(project)) return;
    this.assignableAsked.add(project);
    api.assignable(project).then(
      (list) => {
        const people = peopleOf(list as unknown as PersonRecord[]);
        this.update({ assignable: { ...this.current.assignable, [project]: people } });
      },
      () => this.assignableAsked.delete(project),
    );
  };

  loadOlderChanges = async (): Promise<void> => {
    const before = this.olderCursor;
    if (before === null || before < 1) return;
    const page = changesPageOf(await api.changesBefore(before, olderPage));
    this.olderCursor = page.cursor;
    this.update({
      recentMore: page.more,
      recent: mergeOlder(this.current.recent, page.events, recentLimit),
    });
  };

  createLabel = async (name: string): Promise<Label> => {
    const label = (await api.createLabel(name)) as Label & { id?: unknown };
    const others = this.current.labels.filter((other) => (other as { id?: unknown }).id !== label.id);
    this.update({ labels: [...others, label] });
    return label;
  };

  edit = async (ticket: Ticket, patch: JsonObject, optimistic: JsonObject): Promise<Ticket> => {
    const inOpen = applyPatch(this.current.open, ticket.id, optimistic);
    const boardId = this.current.project?.id;
    let onBoard: PendingPatch | null = null;
    this.update({ open: inOpen.list, busy: withMember(this.current.busy, ticket.id, true) });
    this.updateBoard((board) => {
      const patched = applyPatch(board.tickets, ticket.id, optimistic);
      onBoard = patched.pending;
      return { tickets: patched.list };
    });
    try {
      const changed = (await api.editTicket(ticket.id, patch)) as Ticket;
      this.upsert(changed);
      return changed;
    } catch (failure) {
      this.update({ open: rollbackPatch(this.current.open, inOpen.pending) });
      this.updateBoard((board) => ({ tickets: rollbackPatch(board.tickets, onBoard) }), boardId);
      throw failure;
    } finally {
      this.update({ busy: withMember(this.current.busy, ticket.id, false) });
    }
  };

  move = async (ticket: Ticket, stage: Stage): Promise<void> => {
    if (stage.id === ticket.stage) return;
    const optimistic = { stage: stage.id, stage_name: stage.name, stage_category: stage.category };
    try {
      await this.edit(ticket, { stage: stage.id }, optimistic);
    } catch (failure) {
      this.setBanner(`${ticketKey(ticket)} could not move to ${stage.name}. ${errorText(failure)}`);
    }
  };

  setBoardPref = async (project: number, pref: BoardPref): Promise<void> => {
    this.updateBoard(() => ({ pref }), project);
    this.knownPrefs.set(project, pref);
    try {
      await api.boardPref.set(project, { ...pref });
    } catch (failure) {
      this.setBanner(`Could not save the Done setting. ${errorText(failure)}`);
    }
    if (this.current.project?.id === project) await this.loadBoard(project, true);
  };

  setBanner = (text: string): void => this.update({ banner: text });

  clearBanner = (text: string): void => {
    if (this.current.banner === text) this.setBanner('');
  };
}
