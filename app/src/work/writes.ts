// The writes a run sends to the backlog service through the outbox: its work record and status,
// derived from two versions of its session, its suggestions, and the comments that say why work
// stopped.
import type { WriteRequest } from '../api';
import { firstChars, numberOf, objectOf } from '../lib';
import { proposalsComment, type SpinOff } from './outcome';
import { ownRecord } from './runs';
import { serverStatus, type WorkSession } from './sessions';

function agentOf(session: WorkSession): string {
  return session.agent_name || session.agent || 'agent';
}

function recordBody(session: WorkSession): Record<string, unknown> {
  return {
    desk: firstChars(session.desk || 'this computer', 120),
    agent: firstChars(agentOf(session), 40),
    conversation: firstChars(session.conversation, 200),
    title: firstChars(`${session.key}: ${session.title}`, 300),
    ...(typeof session.reliance === 'number' ? { reliance: session.reliance } : {}),
    ...(session.model ? { model: session.model } : {}),
    ...(session.effort ? { effort: session.effort } : {}),
    ...(session.run_note ? { run_note: firstChars(session.run_note, 300) } : {}),
  };
}

function isAbove0(value: unknown): value is number {
  return typeof value === 'number' && value > 0;
}

/** What the run answers beyond the plain record: an autopilot claim or a work request. */
function recordExtras(session: WorkSession): Record<string, unknown> | null {
  if (isAbove0(session.claim)) {
    return { claim: session.claim, ...(isAbove0(session.claim_desk) ? { desk_id: session.claim_desk } : {}) };
  }
  if (isAbove0(session.request)) return { request: session.request };
  return null;
}

function recordWrite(session: WorkSession): WriteRequest {
  const path = `/api/tickets/${session.task_id}/work/`;
  const plain = recordBody(session);
  const extras = recordExtras(session);
  const write: WriteRequest = { method: 'POST', path, body: { ...plain, ...extras }, label: 'work record', record: session.conversation };
  // A service that refuses the claim or the request still records the run.
  return extras ? { ...write, fallback: { method: 'POST', path, body: plain, label: 'work record' } } : write;
}

/** Why the run was cancelled: an error that came with the cancel. One the session showed before
 * (a write given up, a notice about this computer) is no reason the service should record. */
function cancelReason(previous: WorkSession | null | undefined, session: WorkSession): string | null {
  return session.error && session.error !== previous?.error ? firstChars(session.error, 300) : null;
}

function statusWrite(previous: WorkSession | null | undefined, session: WorkSession, status: string): WriteRequest {
  const summary = status === 'done' && session.summary ? session.summary : status === 'cancelled' ? cancelReason(previous, session) : null;
  return {
    method: 'PATCH',
    path: '/api/work/{session}/',
    body: summary === null ? { status } : { status, summary },
    label: 'work status',
    record: session.conversation,
  };
}

/** Whether the store's word on the session shows the conversation's work record made, still in
 * its outbox, or given up. */
function recordKnown(stored: WorkSession, conversation: string): boolean {
  if (stored.server_conversation === conversation || stored.record_error) return true;
  const writes: unknown[] = Array.isArray(stored.pending_writes) ? stored.pending_writes : [];
  return writes.some((write) => {
    const owed = objectOf(write);
    return owed?.method === 'POST' && owed.record === conversation;
  });
}

/**
 * The work record writes one save of the session brings, from the version shown before it, which
 * may be a save still out that the store then refuses: the record is owed whenever the store shows
 * it neither made nor on its way, and the store drops one it already has on its way.
 */
export function recordWrites(previous: WorkSession | null | undefined, session: WorkSession): WriteRequest[] {
  const status = serverStatus(session.status);
  if (!session.conversation || status === null) return [];
  const writes: WriteRequest[] = [];
  const fresh = previous?.conversation !== session.conversation || !recordKnown(previous, session.conversation);
  if (fresh) {
    writes.push(recordWrite(session));
    if (status === 'running') return writes;
  } else if (previous && serverStatus(previous.status) === status) {
    return writes;
  }
  writes.push(statusWrite(previous, session, status));
  return writes;
}

function commentWrite(taskId: number, body: string, label: string): WriteRequest {
  return { method: 'POST', path: `/api/tasks/${taskId}/comments/`, body: { body }, label };
}

/** The suggestion of one spin-off that was not filed; refused for good, it becomes a comment. */
export function suggestionWrite(session: WorkSession, item: SpinOff): WriteRequest {
  const description = item.description ? { description: item.description } : {};
  const record = ownRecord(session);
  return {
    method: 'POST',
    path: '/api/proposals/',
    body: {
      task: session.task_id,
      kind: 'create_ticket',
      payload: { title: firstChars(item.title, 200), ...description },
      rationale: item.why,
      source: {
        kind: 'conversation',
        conversation: session.conversation,
        agent: agentOf(session),
        ...(record !== null ? { work_session: record } : {}),
      },
    },
    label: 'suggestion',
    fallback: commentWrite(session.task_id, proposalsComment([item]), 'proposals comment'),
  };
}

function byAgent(agent: string, line: string): string {
  return [`via TKH · ${agent || 'agent'}`, '', line].join('\n');
}

export function failureComment(agent: string, why: string): string {
  return byAgent(agent, `Work on this ticket did not finish: ${why}`);
}

export function cancelComment(agent: string): string {
  return byAgent(agent, 'Work on this ticket was cancelled.');
}

export function deletedComment(agent: string): string {
  return byAgent(agent, 'Work on this ticket was cancelled: its conversation was deleted in TKH.');
}

export type CommentLabel = 'failure comment' | 'cancel comment' | 'outcome comment';

/** A comment on the session's ticket, queued like every other write of the run. */
export function runComment(session: WorkSession, label: CommentLabel, body: string): WriteRequest {
  return commentWrite(session.task_id, body, label);
}

const ticketPath = (taskId: number) => `/api/tickets/${taskId}/`;

/** A move of the session's ticket to a stage. */
export function stageWrite(taskId: number, stage: number, label: string): WriteRequest {
  return { method: 'PATCH', path: ticketPath(taskId), body: { stage }, label };
}

/** The stage the last move of the ticket still owed among the pending writes takes it to; null
 * when none is owed. The outbox sends them in order, so that is where the ticket will stand. */
export function owedStage(taskId: number, pending: unknown): number | null {
  const writes = Array.isArray(pending) ? pending : [];
  for (const write of [...writes].reverse()) {
    const owed = objectOf(write);
    const stage = owed?.method === 'PATCH' && owed.path === ticketPath(taskId) ? numberOf(objectOf(owed.body)?.stage) : null;
    if (stage !== null) return stage;
  }
  return null;
}
