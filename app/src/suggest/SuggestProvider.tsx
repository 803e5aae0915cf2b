// The suggestion queue every view shares: the open proposals and their count, accepting,
// dropping and reverting them, and the AI jobs whose findings arrive as new proposals.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { errorStatus, errorText, isCommandError, type ApiError } from '../errors';
import { resultsOf, type JsonObject } from '../lib';
import { findTicket, useStore } from '../store';
import type { Ticket } from '../tickets';
import { defaultToastTtl, useWork } from '../work';
import { acceptFailure } from './acceptFailure';
import { useAiJobs } from './useAiJobs';
import type { CardState, SuggestValue } from './context';
import { SuggestCtx } from './context';
import { useEditDrafts, without } from './editDrafts';
import {
  canRevert,
  duplicateTicketId,
  suggestionTitle,
  plural,
  proposalOf,
  readProposals,
  taskKeyOf,
  undoWindowMs,
  withEdits,
  type Proposal,
} from './proposals';

/** How often the count is read and old accepted states are forgotten. */
const countEveryMs = 30_000;
/** How long after the store saw changes the count is read. */
const countAfterChangesMs = 1_200;
/** Unknown tickets fetched for names per change of the list, and at once. */
const namesPerChange = 40;
const namesAtOnce = 4;

/** A list reply that holds no list fails as a reply that is not JSON does. */
const noList: ApiError = { kind: 'reply', status: 0, message: 'unreadable reply from Brindlewick: the suggestions are not a list' };

function isOffline(error: unknown): boolean {
  return (isCommandError(error) && error.kind === 'network') || errorStatus(error) >= 500;
}

function projectOfTicket(ticket: Ticket | null): number | null {
  if (!ticket) return null;
  const context = ticket.context as { project?: { id?: unknown } } | null | undefined;
  const id = context?.project?.id ?? ticket.task_project_id;
  return typeof id === 'number' ? id : null;
}

interface PendingDrop {
  proposal: Proposal;
  timer: ReturnType<typeof setTimeout> | null;
  /** The drop on its way, once sent. */
  sent: Promise<void> | null;
}

export function SuggestProvider({ children }: { children: ComponentChildren }) {
  const store = useStore();
  const { toast } = useWork();
  const [list, setList] = useState<Proposal[] | null>(null);
  const [count, setCount] = useState<number | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [offline, setOffline] = useState(false);
  const [unsupported, setUnsupported] = useState(false);
  const [states, setStates] = useState<Record<number, CardState>>({});
  const [held, setHeld] = useState<Record<number, Proposal>>({});
  const [dropping, setDropping] = useState<ReadonlySet<number>>(new Set());
  const [fetched, setFetched] = useState<Record<number, Ticket>>({});
  const [selection, setSelection] = useState<readonly number[]>([]);
  const { drafts, setDraft } = useEditDrafts();
  const pendingDrops = useRef(new Map<number, PendingDrop>());
  const asked = useRef(new Set<number>());
  // The service counts what the last read of the list left out; the count shown does not.
  const leftOut = useRef(0);

  // A new store or fetched ticket changes what it answers, so it is a new function then.
  const ticket = useCallback((id: number): Ticket | null => findTicket(store, id) ?? fetched[id] ?? null, [store, fetched]);

  const latest = useRef({ store, list, states, held, ticket, drafts });
  latest.current = { store, list, states, held, ticket, drafts };

  const readFailed = useCallback((failure: unknown) => {
    if (errorStatus(failure) === 404) {
      setUnsupported(true);
      setCount(0);
      setError('');
      return;
    }
    setOffline(isOffline(failure));
    setError(errorText(failure));
  }, []);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const reply = await api.proposals.list();
      const read = readProposals(reply);
      if (read === null) {
        // The cards read before may be gone by now: they are not shown as the list.
        setList(null);
        readFailed(noList);
        return;
      }
      leftOut.current = resultsOf(reply).length - read.length;
      setList(read);
      setCount(read.length);
      setError('');
      setOffline(false);
      setUnsupported(false);
    } catch (failure) {
      readFailed(failure);
    } finally {
      setLoading(false);
    }
  }, [readFailed]);

  const readCount = useCallback(async () => {
    try {
      const read = Math.max(0, (await api.proposals.count()) - leftOut.current);
      setCount(read);
      const loaded = latest.current.list;
      if (loaded && loaded.length !== read) await reload();
    } catch (failure) {
      readFailed(failure);
    }
  }, [readFailed, reload]);

  const forget = useCallback((id: number) => {
    setStates((all) => without(all, id));
    setHeld((all) => without(all, id));
  }, []);

  const setState = (id: number, state: CardState) => setStates((all) => ({ ...all, [id]: state }));

  const leaveList = useCallback((id: number) => {
    const listed = latest.current.list;
    if (!listed?.some((p) => p.id === id)) return;
    // Seen at once, so that a second leave before the next render counts nothing.
    latest.current.list = listed.filter((p) => p.id !== id);
    setList((all) => all?.filter((p) => p.id !== id) ?? all);
    setCount((n) => (n === null ? n : Math.max(0, n - 1)));
  }, []);

  // The count: at mount, every 30 s, and a moment after the store saw changes.
  useEffect(() => {
    void readCount();
    const timer = setInterval(() => {
      void readCount();
      const now = Date.now();
      for (const [id, state] of Object.entries(latest.current.states)) {
        if (state.kind === 'accepted' && now - state.at > undoWindowMs) forget(Number(id));
      }
    }, countEveryMs);
    return () => clearInterval(timer);
  }, [readCount, forget]);

  const changes = store.changed.n;
  useEffect(() => {
    if (changes === 0) return;
    const timer = setTimeout(() => void readCount(), countAfterChangesMs);
    return () => clearTimeout(timer);
  }, [changes, readCount]);

  // Names: the tickets the list names that nobody holds, fetched a few at a time.
  useEffect(() => {
    if (!list) return;
    const wanted = list
      .flatMap((p) => [p.task, duplicateTicketId(p)])
      .filter((id): id is number => id !== null && !asked.current.has(id) && latest.current.ticket(id) === null);
    const ids = [...new Set(wanted)].slice(0, namesPerChange);
    for (const id of ids) asked.current.add(id);
    void (async () => {
      for (let start = 0; start < ids.length; start += namesAtOnce) {
        const group = ids.slice(start, start + namesAtOnce);
        const read = await Promise.all(group.map((id) => api.ticket(id).catch(() => null)));
        const found = read.filter((t): t is Ticket => t !== null);
        if (found.length > 0) setFetched((all) => ({ ...all, ...Object.fromEntries(found.map((t) => [t.id, t])) }));
      }
    })();
  }, [list]);

  const refreshTickets = useCallback((proposal: Proposal) => {
    for (const id of [proposal.task, duplicateTicketId(proposal)]) {
      if (id === null) continue;
      api.ticket(id).then(
        (fresh) => {
          latest.current.store.upsert(fresh);
          setFetched((all) => ({ ...all, [fresh.id]: fresh }));
        },
        () => {},
      );
    }
  }, []);

  /** Accepts the proposal with `edits`; gives it as it was filed, edits and all, once accepted. */
  const acceptOne = useCallback(
    async (proposal: Proposal, edits?: JsonObject | null): Promise<Proposal | null> => {
      const filed = withEdits(proposal, edits);
      setState(proposal.id, { kind: 'accepting' });
      setHeld((all) => ({ ...all, [proposal.id]: filed }));
      try {
        await api.proposals.accept(proposal.id, edits);
      } catch (failure) {
        // Nothing was filed: the card shows the proposal as it was made.
        setHeld((all) => ({ ...all, [proposal.id]: proposal }));
        const outcome = acceptFailure(failure);
        if (outcome.kind === 'gone') {
          forget(proposal.id);
          latest.current.store.setBanner(`${taskKeyOf(proposal)}: ${outcome.message}`);
        } else {
          setState(proposal.id, outcome.kind === 'failed' ? { ...outcome, edits } : outcome);
        }
        if (outcome.kind !== 'failed' || !outcome.retry) leaveList(proposal.id);
        return null;
      }
      setState(proposal.id, { kind: 'accepted', at: Date.now(), revertible: canRevert(proposal.kind) });
      leaveList(proposal.id);
      refreshTickets(proposal);
      return filed;
    },
    [forget, leaveList, refreshTickets],
  );

  const titleOf = useCallback(
    (proposal: Proposal) => {
      const duplicate = duplicateTicketId(proposal);
      const key = duplicate === null ? null : ticket(duplicate)?.key;
      return suggestionTitle(proposal, key);
    },
    [ticket],
  );

  const revert = useCallback(
    async (ids: readonly number[]) => {
      let undone = 0;
      const failures: string[] = [];
      for (const id of ids) {
        try {
          const answered = proposalOf(await api.proposals.revert(id));
          const known = latest.current.held[id];
          forget(id);
          undone += 1;
          const named = answered ?? known;
          if (named) refreshTickets(named);
        } catch (failure) {
          failures.push(errorText(failure));
        }
      }
      if (undone > 0) {
        toast({
          kind: 'info',
          title: undone === 1 ? 'Undone' : `${undone} undone`,
          body: 'The ticket is back as it was before.',
        });
      }
      if (failures.length > 0) latest.current.store.setBanner(`Not undone: ${failures[0]}`);
    },
    [forget, refreshTickets, toast],
  );

  const undoAction = useCallback(
    (ids: number[]) => (ids.length === 0 ? {} : { action: { label: 'Undo', run: () => void revert(ids) }, ttl: undoWindowMs }),
    [revert],
  );

  const accept = useCallback(
    async (proposal: Proposal, edits?: JsonObject | null) => {
      const filed = await acceptOne(proposal, edits);
      if (!filed) return;
      const revertible = canRevert(proposal.kind);
      toast({
        kind: 'accepted',
        title: `${taskKeyOf(proposal)}: ${titleOf(filed)}`,
        taskId: proposal.task,
        body: revertible
          ? 'Applied. Undo stays here for 10 minutes.'
          : 'Applied. What it created stays; trash it to take it back.',
        ...undoAction(revertible ? [proposal.id] : []),
      });
    },
    [acceptOne, titleOf, toast, undoAction],
  );

  const acceptAll = useCallback(
    async (proposals: readonly Proposal[], label: string) => {
      // What was typed into a card's editor is filed by its own Apply, never in its place.
      const edited = proposals.filter((p) => latest.current.drafts[p.id] !== undefined);
      const accepted: Proposal[] = [];
      for (const proposal of proposals) {
        if (edited.includes(proposal)) continue;
        const filed = await acceptOne(proposal);
        if (filed) accepted.push(filed);
      }
      if (accepted.length === 0 && edited.length === 0) return;
      const n = accepted.length;
      const failed = proposals.length - edited.length - n;
      const outcome = failed > 0 ? `${failed} could not be applied; they are marked in the queue.` : n > 0 ? 'Applied.' : '';
      const leftOut = edited.length > 0 ? `${edited.length} being edited left out; they wait for Apply or Cancel.` : '';
      toast({
        kind: n > 0 ? 'accepted' : 'info',
        title: n > 0 ? `Accepted ${plural(n, 'suggestion')} on ${label}` : `Nothing accepted on ${label}`,
        taskId: (accepted[0] ?? proposals[0]).task,
        body: [outcome, leftOut].filter((text) => text !== '').join(' '),
        ...undoAction(accepted.filter((p) => canRevert(p.kind)).map((p) => p.id)),
      });
    },
    [acceptOne, toast, undoAction],
  );

  const setDrop = (id: number, pending: boolean) =>
    setDropping((ids) => {
      const next = new Set(ids);
      if (pending) next.add(id);
      else next.delete(id);
      return next;
    });

  const sendDrop = useCallback(
    (id: number): Promise<void> => {
      const pending = pendingDrops.current.get(id);
      if (!pending) return Promise.resolve();
      if (pending.sent) return pending.sent;
      if (pending.timer !== null) clearTimeout(pending.timer);
      pending.timer = null;
      const { proposal } = pending;
      pending.sent = api.proposals.drop(id).then(
        () => {
          leaveList(id);
          forget(id);
        },
        (failure) => {
          if (errorStatus(failure) === 409) leaveList(id);
          else latest.current.store.setBanner(`${taskKeyOf(proposal)}: the suggestion was not dropped. ${errorText(failure)}`);
        },
      ).finally(() => {
        pendingDrops.current.delete(id);
        setDrop(id, false);
      });
      return pending.sent;
    },
    [forget, leaveList],
  );

  const drop = useCallback(
    (proposal: Proposal) => {
      const state = latest.current.states[proposal.id];
      if (state?.kind === 'stale' || (state?.kind === 'failed' && !state.retry)) {
        forget(proposal.id);
        return;
      }
      if (pendingDrops.current.has(proposal.id)) return;
      const timer = setTimeout(() => void sendDrop(proposal.id), defaultToastTtl);
      pendingDrops.current.set(proposal.id, { proposal, timer, sent: null });
      setDrop(proposal.id, true);
      toast({
        kind: 'info',
        title: `Dropped: ${titleOf(proposal)}`,
        body: proposal.task_key ?? undefined,
        ttl: defaultToastTtl,
        action: {
          label: 'Undo',
          run: () => {
            const pending = pendingDrops.current.get(proposal.id);
            if (!pending || pending.timer === null) return;
            clearTimeout(pending.timer);
            pendingDrops.current.delete(proposal.id);
            setDrop(proposal.id, false);
          },
        },
      });
    },
    [forget, sendDrop, titleOf, toast],
  );

  const flushDrops = useCallback(async () => {
    await Promise.allSettled([...pendingDrops.current.keys()].map(sendDrop));
  }, [sendDrop]);

  // Pending drops go out when the workspace closes; nobody is left to hear the answers.
  useEffect(
    () => () => {
      for (const [id, pending] of pendingDrops.current) {
        if (pending.timer === null) continue;
        clearTimeout(pending.timer);
        api.proposals.drop(id).catch(() => {});
      }
      pendingDrops.current.clear();
    },
    [],
  );

  const projectOf = useCallback((id: number) => projectOfTicket(ticket(id)), [ticket]);

  const ai = useAiJobs({ store, toast, reload, readCount, projectOf, ticket, forget });

  const cards = useMemo(() => {
    // A card on its way shows what was sent, edits and all.
    const sent = (p: Proposal) => (states[p.id]?.kind === 'accepting' ? (held[p.id] ?? p) : p);
    const open = (list ?? []).filter((p) => !dropping.has(p.id)).map(sent);
    const openIds = new Set(open.map((p) => p.id));
    const kept = Object.values(held).filter((p) => states[p.id] !== undefined && !openIds.has(p.id) && !dropping.has(p.id));
    return [...open, ...kept];
  }, [list, dropping, held, states]);

  const forTicket = useCallback(
    (id: number) => cards.filter((p) => p.task === id && states[p.id]?.kind !== 'accepted'),
    [cards, states],
  );

  const value = useMemo<SuggestValue>(
    () => ({
      list,
      count: count ?? 0,
      loading,
      error,
      offline,
      unsupported,
      reload,
      states,
      cards,
      forTicket,
      accept,
      acceptAll,
      drop,
      revert,
      flushDrops,
      ticket,
      projectOf,
      dismiss: forget,
      selection,
      setSelection,
      drafts,
      setDraft,
      ...ai,
    }),
    [list, count, loading, error, offline, unsupported, reload, states, cards, forTicket, accept, acceptAll, drop,
      revert, flushDrops, ticket, projectOf, forget, selection, drafts, setDraft, ai],
  );
  return <SuggestCtx.Provider value={value}>{children}</SuggestCtx.Provider>;
}
