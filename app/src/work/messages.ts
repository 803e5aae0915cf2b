// Messages to runs on this desk, read from the service's change feed or its list of a run's
// messages: which of them this desk delivers, the texts for those it refuses, its local record
// of answers, and which sessions can still take a message.
import { idempotencyKey, type FeedEvent } from './requests';
import { isRecord, numberOf } from '../lib';
import { addById, readStoredList, textOrEmpty } from './records';
import { ownRecord } from './runs';
import type { WorkSession } from './sessions';

/** How far back a session's last event may lie for the desk to look for its queued messages. */
export const messageableDays = 7;
/** The longest text a sender's composer or follow-up box takes. */
export const messageMaxChars = 4000;
/** The record of answers this desk gave. */
export const messageAnswersKey = 'brindle.work.messages';

const maxAnswers = 200;
const dayMs = 86_400_000;

export interface WorkMessage {
  id: number;
  work: number;
  task: number | null;
  desk: string;
  text: string;
  key: string;
  /** Who sent it; null when the record names nobody, which is never taken for me. */
  by: number | null;
  shared: boolean;
  deskOwner: number | null;
}

export type MessageState = 'delivered' | 'refused';

export interface MessageAnswer {
  id: number;
  work: number;
  state: MessageState;
  reason: string;
  /** The service has the answer. */
  told: boolean;
  at: string;
}

/** A message as the service lists it for its run. */
export interface ServiceMessage {
  id?: unknown;
  work?: unknown;
  task?: unknown;
  desk?: unknown;
  text?: unknown;
  key?: unknown;
  requested_by?: unknown;
  shared?: unknown;
  desk_owner?: unknown;
  state?: unknown;
  reason?: unknown;
  sent_at?: unknown;
}

export type MessageWhy = 'seen' | 'other-desk' | 'signed-out' | 'other-person' | 'not-offered' | 'turned-off' | 'no-session';

export interface MessageContext {
  /** Settings desk_label; empty when unset. */
  desk: string;
  /** Settings accept_work_requests. */
  accepts: boolean;
  /** Settings share_desk_with_org: a colleague's message needs it, as a work request does. */
  shared: boolean;
  meId: number | null;
  seen: ReadonlySet<number>;
  sessions: readonly WorkSession[];
}

function isWorkId(value: unknown): value is number {
  return typeof value === 'number' && value > 0;
}

function messageOf(id: number, work: number, fields: Record<string, unknown>, by: number | null): WorkMessage | null {
  const desk = textOrEmpty(fields.desk);
  const text = textOrEmpty(fields.text);
  if (desk === '' || text.trim() === '') return null;
  return {
    id,
    work,
    task: numberOf(fields.task),
    desk,
    text,
    key: textOrEmpty(fields.key),
    by,
    shared: fields.shared === true,
    deskOwner: numberOf(fields.desk_owner),
  };
}

export function parseWorkMessage(event: FeedEvent): WorkMessage | null {
  if (event?.verb !== 'work_message' || typeof event.id !== 'number') return null;
  const data = isRecord(event.data) ? event.data : {};
  if (!isWorkId(data.work)) return null;
  const actor = numberOf(event.actor);
  if (typeof data.requested_by === 'number' && actor !== null && data.requested_by !== actor) return null;
  return messageOf(event.id, data.work, { ...data, task: event.task }, numberOf(data.requested_by) ?? actor);
}

/** The message of the service's list; a record that names no sender reads as from another person. */
export function messageFromRecord(record: ServiceMessage): WorkMessage | null {
  if (typeof record?.id !== 'number' || !isWorkId(record.work)) return null;
  return messageOf(record.id, record.work, record as Record<string, unknown>, numberOf(record.requested_by));
}

export function isSharedMessage(message: WorkMessage, meId: number | null): boolean {
  return meId !== null && message.shared && message.deskOwner === meId;
}

/** The messages waiting for this desk, oldest first. */
export function queuedMessages(messages: readonly ServiceMessage[], desk: string): ServiceMessage[] {
  const sentAt = (m: ServiceMessage) => textOrEmpty(m.sent_at);
  return messages
    .filter((m) => m.state === 'queued' && textOrEmpty(m.desk).trim() === desk.trim())
    .sort((a, b) => (sentAt(a) < sentAt(b) ? -1 : sentAt(a) > sentAt(b) ? 1 : Number(a.id) - Number(b.id)));
}

export type MessageDecision = { act: true; session: WorkSession } | { act: false; why: MessageWhy };

export function messageDecision(message: WorkMessage, context: MessageContext): MessageDecision {
  if (context.seen.has(message.id)) return { act: false, why: 'seen' };
  if (message.desk.trim() !== context.desk.trim()) return { act: false, why: 'other-desk' };
  if (context.meId === null) return { act: false, why: 'signed-out' };
  if (message.by === null || message.by !== context.meId) {
    if (!isSharedMessage(message, context.meId)) return { act: false, why: 'other-person' };
    if (!context.shared) return { act: false, why: 'not-offered' };
  }
  if (!context.accepts) return { act: false, why: 'turned-off' };
  const session = context.sessions.find((s) => ownRecord(s) === message.work);
  if (!session) return { act: false, why: 'no-session' };
  return { act: true, session };
}

/** The reason the sender reads with a refusal; null for messages refused without a word. */
export function messageRefusalText(why: MessageWhy, desk: string): string | null {
  switch (why) {
    case 'turned-off':
      return `${desk} no longer accepts requests from the phone (“Accept work requests from my phone” is off there).`;
    case 'no-session':
      return `${desk} has no record of this run any more, so the message could not be delivered.`;
    case 'not-offered':
      return `${desk} is no longer offered to everyone in the organization, so it did not deliver this message. Ask its maintainer.`;
    default:
      return null;
  }
}

/** The key under which the desk sends the message into the conversation. */
export function messagePromptKey(id: number): string {
  return `krv-msg-${id}`;
}

/** A conversation in one of these cannot take a message; a new one is started instead. */
export function isEndedConversation(status: string | null | undefined): boolean {
  return status === 'failed' || status === 'exited' || status === 'stopped';
}

export function addMessageAnswer(list: readonly MessageAnswer[], answer: MessageAnswer): MessageAnswer[] {
  return addById(list, answer, maxAnswers);
}

export function readMessageAnswers(text: string | null | undefined): MessageAnswer[] {
  return readStoredList<MessageAnswer>(
    text,
    (entry) =>
      typeof entry.id === 'number' &&
      typeof entry.work === 'number' &&
      (entry.state === 'delivered' || entry.state === 'refused'),
    maxAnswers,
  );
}

/** The sessions whose run may still have queued messages: recorded, with a conversation, recent. */
export function messageableSessions(sessions: readonly WorkSession[], now = Date.now()): WorkSession[] {
  return sessions.filter(
    (s) =>
      ownRecord(s) !== null &&
      now - Date.parse(s.last_event_at) <= messageableDays * dayMs,
  );
}

export function messageKey(workId: number, now: number, random: number): string {
  return idempotencyKey('msg', workId, now, random);
}

/** How a message to a run stands, for its sender. */
export function messageStateText(message: { state?: unknown; desk?: unknown; reason?: unknown }): string {
  const desk = textOrEmpty(message.desk);
  if (message.state === 'delivered') return `Delivered on ${desk}`;
  if (message.state === 'refused') return `Not delivered: ${textOrEmpty(message.reason) || 'no reason given'}`;
  return `Waiting for ${desk}`;
}
