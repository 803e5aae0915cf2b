// The organisation's work feed: what people, agents and automation did, newest first.
import type { QueryPair } from '../api';
import { fieldsOf, isRecord, type FieldKind } from '../lib';
import { textOrEmpty } from './records';

export interface WorkFeedEvent {
  id: string;
  at: string;
  source?: string;
  agent?: string;
  desk?: string;
  actor?: { name?: string } | null;
  text?: string;
  task?: { id: number; key?: string; title?: string } | null;
  url?: string | null;
  state?: string;
}

const eventFields: Readonly<Record<string, FieldKind>> = {
  id: 'text',
  at: 'text',
  source: 'text',
  agent: 'text',
  desk: 'text',
  actor: 'object',
  text: 'text',
  task: 'object',
  url: 'text',
  state: 'text',
};

function readEvent(value: unknown): WorkFeedEvent | null {
  const event = fieldsOf(value, eventFields);
  if (typeof event?.id !== 'string') return null;
  const task = fieldsOf(event.task, { id: 'number', key: 'text', title: 'text' });
  const actor = fieldsOf(event.actor, { name: 'text' });
  return { ...event, at: textOrEmpty(event.at), task: typeof task?.id === 'number' ? (task as WorkFeedEvent['task']) : null, actor } as WorkFeedEvent;
}

/** The events of a feed reply, each field of its kind; an event without a text id is dropped. */
export function readFeedEvents(reply: unknown): WorkFeedEvent[] {
  const events = isRecord(reply) ? reply.events : null;
  return Array.isArray(events) ? events.map(readEvent).filter((e): e is WorkFeedEvent => e !== null) : [];
}

export interface FeedFilters {
  actor: number | null;
  agent: string;
  program: number | null;
  project: number | null;
  agentsOnly: boolean;
}

export const feedMax = 300;
export const feedKey = 'brindle.work.feed';

export function feedQuery(cursor: string | number | null, f: FeedFilters): QueryPair[] {
  const pairs: QueryPair[] = [];
  if (cursor !== null) pairs.push(['after', String(cursor)]);
  pairs.push(['limit', cursor === null ? '100' : '200']);
  if (f.agentsOnly) pairs.push(['agents', '1']);
  if (f.actor !== null) pairs.push(['actor', String(f.actor)]);
  if (f.agent) pairs.push(['agent', f.agent]);
  if (f.project !== null) pairs.push(['project', String(f.project)]);
  else if (f.program !== null) pairs.push(['program', String(f.program)]);
  return pairs;
}

function idNumber(id: string): number {
  const n = Number.parseInt(id.slice(1), 10);
  return Number.isFinite(n) ? n : 0;
}

/** The event's time in ms; an unreadable time counts as the oldest. */
function timeOf(e: WorkFeedEvent): number {
  const ms = Date.parse(e.at);
  return Number.isNaN(ms) ? -Infinity : ms;
}

function newestFirst(a: WorkFeedEvent, b: WorkFeedEvent): number {
  const [at, bt] = [timeOf(a), timeOf(b)];
  if (at !== bt) return at < bt ? 1 : -1;
  const automation = Number(b.source === 'automation') - Number(a.source === 'automation');
  return automation || idNumber(b.id) - idNumber(a.id);
}

export function mergeFeed(shown: readonly WorkFeedEvent[], added: readonly WorkFeedEvent[], max = feedMax): WorkFeedEvent[] {
  const byId = new Map<string, WorkFeedEvent>();
  for (const e of shown) byId.set(e.id, e);
  for (const e of added) byId.set(e.id, e);
  return [...byId.values()].sort(newestFirst).slice(0, max);
}

export function feedWho(e: WorkFeedEvent): string {
  if (e.agent) return e.desk ? `${e.agent} on ${e.desk}` : e.agent;
  if (e.actor?.name) return e.actor.name;
  return e.source === 'automation' ? 'Automation' : 'Brindlewick';
}

export function feedText(e: WorkFeedEvent): string {
  if (e.source === 'automation' && !e.agent && !e.actor) return e.text ?? '';
  return `${feedWho(e)} ${e.text ?? ''}`;
}

export function feedUrl(url: string | null | undefined): string | undefined {
  return url && /^https?:\/\/\S+$/i.test(url) ? url : undefined;
}

export function agentNames(events: readonly { agent?: string }[]): string[] {
  const seen = new Map<string, string>();
  for (const e of events) {
    const name = (e.agent ?? '').trim();
    if (name && !seen.has(name.toLowerCase())) seen.set(name.toLowerCase(), name);
  }
  return [...seen.values()].sort((a, b) => a.localeCompare(b));
}

export function readAgentsOnly(stored: string | null): boolean {
  try {
    return (JSON.parse(stored ?? 'null') as { agentsOnly?: unknown } | null)?.agentsOnly === true;
  } catch {
    return false;
  }
}
