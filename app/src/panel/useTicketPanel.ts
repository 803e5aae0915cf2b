// One open ticket: its loading, its live reload, its field edits and its comments.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { errorStatus, errorText } from '../errors';
import { useLatestCall, type JsonObject } from '../lib';
import { applyPatch, findTicket, rollbackPatch, useStore } from '../store';
import type { Stage } from '../tickets';
import type { ActivityEntry, Comment } from './activity';
import {
  changeError,
  displayPatch,
  mergeSaved,
  projectIdOf,
  realChanges,
  type DisplaySources,
  type TicketRecord,
} from './record';

const notThereText = "This ticket isn't there. It may have been deleted, or it belongs to another organisation.";

export interface TicketPanelState {
  ticket: TicketRecord | null;
  openError: string;
  saveError: string;
  saving: boolean;
  comments: Comment[] | null;
  activity: ActivityEntry[] | null;
  stages: Stage[];
  children: TicketRecord[] | null;
  /** Sends the fields that really changed; true once saved or when nothing changed. */
  edit: (change: JsonObject, display?: JsonObject) => Promise<boolean>;
  addComment: (text: string) => Promise<void>;
}

function answerOr<T>(answer: PromiseSettledResult<unknown>, held: T[] | null): unknown[] {
  return answer.status === 'fulfilled' ? (answer.value as unknown[]) : (held ?? []);
}

function openErrorText(failure: unknown): string {
  return errorStatus(failure) === 404 ? notThereText : errorText(failure);
}

export function useTicketPanel(id: number, sources: Omit<DisplaySources, 'stages'>): TicketPanelState {
  const store = useStore();
  const latestStore = useRef(store);
  latestStore.current = store;

  const shown = useRef<TicketRecord | null>(null);
  const [ticket, setTicket] = useState<TicketRecord | null>(() => {
    shown.current = findTicket(store, id);
    return shown.current;
  });
  const [openError, setOpenError] = useState('');
  const [saveError, setSaveError] = useState('');
  const [comments, setComments] = useState<Comment[] | null>(null);
  const [activity, setActivity] = useState<ActivityEntry[] | null>(null);
  const [stages, setStages] = useState<Stage[]>([]);
  const [children, setChildren] = useState<TicketRecord[] | null>(null);
  const saving = useRef(0);
  const [savingCount, setSavingCount] = useState(0);
  const openRun = useRef(0);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const show = (update: (t: TicketRecord | null) => TicketRecord | null) => {
    shown.current = update(shown.current);
    setTicket(shown.current);
  };
  const countSaving = (step: number) => {
    saving.current += step;
    setSavingCount(saving.current);
  };
  const reloadActivity = () =>
    api.activity(id).then(
      (list) => alive.current && setActivity(list as unknown as ActivityEntry[]),
      () => {},
    );

  const load = async () => {
    const run = ++openRun.current;
    const current = () => alive.current && run === openRun.current;
    try {
      const answer = (await api.ticket(id)) as TicketRecord;
      if (!current()) return;
      show(() => answer);
      setOpenError('');
    } catch (failure) {
      if (!current()) return;
      setOpenError(openErrorText(failure));
    }
    const [commentsAnswer, activityAnswer] = await Promise.allSettled([api.comments(id), api.activity(id)]);
    if (!current()) return;
    // A list that failed keeps what was shown.
    setComments((held) => answerOr(commentsAnswer, held) as Comment[]);
    setActivity((held) => answerOr(activityAnswer, held) as ActivityEntry[]);
  };

  useEffect(() => void load(), []);

  // A change batch naming this ticket reloads it quietly, unless an edit of ours is on its way.
  const seenChanges = useRef(store.changed.n);
  useEffect(() => {
    if (store.changed.n === seenChanges.current) return;
    seenChanges.current = store.changed.n;
    if (store.changed.ids.includes(id) && saving.current === 0) void load();
  }, [store.changed]);

  const childrenTotal = ticket?.children_total ?? 0;
  const childrenCall = useLatestCall(
    api.children,
    (list) => setChildren(list as TicketRecord[]),
    () => setChildren([]),
  );
  useEffect(() => {
    if (childrenTotal > 0) {
      childrenCall.call(id);
    } else {
      childrenCall.drop();
      setChildren([]);
    }
  }, [childrenTotal, ticket?.children_done]);

  const workflow = ticket?.stage_workflow_id ?? null;
  const stagesCall = useLatestCall(
    api.workflowStages,
    (list) => setStages(list as Stage[]),
    () => setStages([]),
  );
  useEffect(() => {
    if (workflow !== null) {
      stagesCall.call(workflow);
    } else {
      stagesCall.drop();
      setStages([]);
    }
  }, [workflow]);

  const projectId = ticket ? projectIdOf(ticket) : null;
  useEffect(() => {
    if (projectId !== null) latestStore.current.loadAssignable(projectId);
  }, [projectId]);

  const edit = async (change: JsonObject, display: JsonObject = {}) => {
    const before = shown.current;
    if (!before) return false;
    const diff = realChanges(before, change);
    if (Object.keys(diff).length === 0) return true;
    const refusal = changeError(before, diff);
    if (refusal) {
      setSaveError(refusal);
      return false;
    }
    const patch = { ...displayPatch(before, diff, { ...sources, stages }), ...display };
    const { list, pending } = applyPatch([before], before.id, patch);
    show(() => list[0]);
    setSaveError('');
    countSaving(1);
    try {
      const saved = (await latestStore.current.edit(before, diff, patch)) as TicketRecord;
      show((t) => t && mergeSaved(t, saved));
      void reloadActivity();
      return true;
    } catch (failure) {
      show((t) => t && rollbackPatch([t], pending)[0]);
      setSaveError(errorText(failure));
      return false;
    } finally {
      countSaving(-1);
    }
  };

  const addComment = async (text: string) => {
    const added = (await api.addComment(id, text.trim())) as unknown as Comment;
    if (!alive.current) return;
    setComments((held) => [...(held ?? []), added]);
    void reloadActivity();
  };

  return {
    ticket,
    openError,
    saveError,
    saving: savingCount > 0,
    comments,
    activity,
    stages,
    children,
    edit,
    addComment,
  };
}
