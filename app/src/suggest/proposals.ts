// The page's model of a proposal: its kinds, titles, field changes and editable fields.
import { fieldsOf, isIdRecord, isRecord, listOf, type FieldKind, type JsonObject } from '../lib';

/** Who made a proposal; absent for a person. */
export interface ProposalSource {
  kind: string;
  model?: string | null;
  prompt?: string | null;
  agent?: string | null;
}

export interface Proposal {
  id: number;
  task: number;
  task_key?: string | null;
  kind: string;
  payload: JsonObject;
  rationale?: string | null;
  source?: ProposalSource | null;
  created_at?: string;
  created_by_name?: string | null;
  /** The ticket's values before, by field. */
  before?: JsonObject | null;
  [member: string]: unknown;
}

const proposalFields: Readonly<Record<string, FieldKind>> = {
  id: 'number',
  task: 'number',
  task_key: 'text',
  kind: 'text',
  payload: 'object',
  rationale: 'text',
  source: 'object',
  created_at: 'text',
  created_by_name: 'text',
  before: 'object',
};

const sourceFields: Readonly<Record<string, FieldKind>> = { kind: 'text', model: 'text', prompt: 'text', agent: 'text' };

/** Who made it, when the source names its kind; a person otherwise. */
function sourceOf(value: unknown): ProposalSource | null {
  const source = fieldsOf(value, sourceFields);
  return typeof source?.kind === 'string' ? (source as unknown as ProposalSource) : null;
}

/**
 * A proposal as the views read it: an object with an id, a ticket and an object payload, else
 * null. A member of the wrong kind reads as absent; a kind that is no text as the empty text.
 */
export function proposalOf(value: unknown): Proposal | null {
  const read = fieldsOf(value, proposalFields);
  if (!isIdRecord(read) || !Number.isFinite(read.task) || !isRecord(read.payload)) return null;
  const kind = typeof read.kind === 'string' ? read.kind : '';
  return { ...read, kind, source: sourceOf(read.source) ?? undefined } as Proposal;
}

/** The proposals of a list reply, what is no proposal left out; null for a reply that holds no list. */
export function readProposals(reply: unknown): Proposal[] | null {
  return listOf(reply)?.flatMap((value) => proposalOf(value) ?? []) ?? null;
}

interface KindSpec {
  label: string;
  short: string;
  revertible: boolean;
}

const kinds: Readonly<Record<string, KindSpec>> = {
  create_ticket: { label: 'New ticket', short: 'new ticket', revertible: false },
  update_ticket: { label: 'Update', short: 'update', revertible: true },
  split_ticket: { label: 'Split', short: 'split', revertible: false },
  link_duplicate: { label: 'Looks like a duplicate', short: 'duplicate', revertible: true },
  add_criteria: { label: 'Acceptance criteria', short: 'criteria', revertible: true },
  set_estimate: { label: 'Estimate', short: 'estimate', revertible: true },
  comment: { label: 'Comment', short: 'comment', revertible: false },
  relates_to: { label: 'Link to a ticket', short: 'link', revertible: true },
};

function kindSpec(kind: string): KindSpec | undefined {
  return Object.hasOwn(kinds, kind) ? kinds[kind] : undefined;
}

export const proposalKinds = Object.keys(kinds);

/** The label of a proposal's kind, as the views name it. */
export function kindLabel(kind: string): string {
  return kindSpec(kind)?.label ?? kind;
}

/** The label the ticket panel's strip shows. */
export function kindShortLabel(kind: string): string {
  return kindSpec(kind)?.short ?? kind;
}

export function canRevert(kind: string): boolean {
  return kindSpec(kind)?.revertible ?? false;
}

/** The key of the proposal's ticket, else its number. */
export function taskKeyOf(proposal: Proposal): string {
  return proposal.task_key ?? `#${proposal.task}`;
}

/** How long an accepted change can be reverted, in milliseconds. */
export const undoWindowMs = 10 * 60_000;

const criteriaHeading = '## Acceptance criteria';

const fieldLabels: Readonly<Record<string, string>> = {
  title: 'Title',
  description: 'Description',
  priority: 'Priority',
  estimate_minutes: 'Estimate',
  stage: 'Stage',
  labels: 'Labels',
  assignee: 'Assignee',
  due_date: 'Due',
  archived: 'Archived',
  parent: 'Part of',
};

function fieldLabel(field: string): string {
  return Object.hasOwn(fieldLabels, field) ? fieldLabels[field] : field;
}

/** "#{n}" for a number, the text itself, else "another ticket". */
export function ticketReference(value: unknown): string {
  if (typeof value === 'number') return `#${value}`;
  if (typeof value === 'string') return value;
  return 'another ticket';
}

/** "{n} {one}", with an "s" unless n is 1. */
export function plural(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

/** The sub-tickets of a split: the payload's children that are objects. */
export function childrenOf(payload: JsonObject): JsonObject[] {
  return Array.isArray(payload.children) ? payload.children.filter(isRecord) : [];
}

/** The payload's fields an update changes, beside its description. */
function updatedFields(proposal: Proposal): string[] {
  return Object.keys(proposal.payload).filter((field) => field !== 'description' && field !== 'create_missing');
}

export function suggestionTitle(proposal: Proposal, duplicateKey?: string | null): string {
  const { kind, payload } = proposal;
  switch (kind) {
    case 'split_ticket': {
      const n = childrenOf(payload).length;
      return `Split into ${plural(n, 'sub-ticket')}`;
    }
    case 'update_ticket':
      return `Update ${Object.keys(payload).map(fieldLabel).join(', ')}`.toLowerCase();
    case 'create_ticket':
      return `New ticket: ${String(payload.title ?? '')}`;
    case 'link_duplicate':
      return `Looks like a duplicate: ${duplicateKey || ticketReference(payload.duplicate)}`;
    case 'relates_to':
      return `Link to ${ticketReference(payload.target)}${payload.code_ref ? ', with its commit' : ''}`;
    default:
      return kindLabel(kind);
  }
}

function promptName(prompt: string): string {
  return prompt
    .replace(/\.v(\d+)$/, ' v$1')
    .replace(/[._]/g, ' ')
    .trim();
}

function joinParts(parts: (string | null | undefined)[]): string {
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(' · ');
}

export function suggestionSource(proposal: Proposal): string {
  const source = proposal.source;
  if (source?.kind === 'ai') return joinParts(['our model', source.model, promptName(source.prompt ?? '')]);
  if (source?.kind === 'conversation') {
    return joinParts([`from ${proposal.task_key ?? ''}'s conversation`, source.agent]);
  }
  return proposal.created_by_name || 'Someone';
}

/** The source kind a filter matches: ai, conversation or person. */
export function sourceKind(proposal: Proposal): string {
  return proposal.source?.kind ?? 'person';
}

/** The names the field changes show in place of ids. */
export interface Names {
  stage: (id: number) => string | undefined;
  person: (id: number) => string | undefined;
  label: (id: number) => string | undefined;
  ticket: (id: number) => string | undefined;
}

export interface FieldChange {
  field: string;
  label: string;
  before: string;
  after: string;
}

const none = '—';

export function minutesText(value: unknown): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return none;
  if (value < 60) return `${value} min`;
  const hours = Math.floor(value / 60);
  const minutes = value % 60;
  return minutes === 0 ? `${hours} h` : `${hours} h ${minutes} min`;
}

function named(value: unknown, lookUp: (id: number) => string | undefined, fallback: (id: number) => string): string {
  return typeof value === 'number' ? (lookUp(value) ?? fallback(value)) : String(value);
}

function valueText(field: string, value: unknown, names: Names): string {
  if (value === null || value === undefined || value === '') return none;
  switch (field) {
    case 'priority':
      return `P${String(value)}`;
    case 'estimate_minutes':
      return minutesText(value);
    case 'stage':
      return named(value, names.stage, (id) => `stage #${id}`);
    case 'assignee':
      return named(value, names.person, (id) => `person #${id}`);
    case 'parent':
      return named(value, names.ticket, (id) => `#${id}`);
    case 'labels':
      if (!Array.isArray(value) || value.length === 0) return none;
      return value.map((id) => named(id, names.label, (n) => `#${n}`)).join(', ');
    case 'archived':
      return value ? 'archived' : 'not archived';
  }
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function fieldChanges(proposal: Proposal, names: Names): FieldChange[] {
  const fields =
    proposal.kind === 'set_estimate' ? ['estimate_minutes'] : proposal.kind === 'update_ticket' ? updatedFields(proposal) : [];
  return fields.map((field) => ({
    field,
    label: fieldLabel(field),
    before: valueText(field, proposal.before?.[field], names),
    after: valueText(field, proposal.payload[field], names),
  }));
}

export interface DescriptionChange {
  before: string;
  after: string;
}

function withCriteria(text: string, criteria: unknown): string {
  const lines = (Array.isArray(criteria) ? criteria : [])
    .map((criterion) => String(criterion).trim())
    .filter((criterion) => criterion !== '')
    .map((criterion) => `- ${criterion}`)
    .join('\n');
  const base = text.trimEnd();
  if (base.includes(criteriaHeading)) return `${base}\n${lines}`;
  if (base !== '') return `${base}\n\n${criteriaHeading}\n${lines}`;
  return `${criteriaHeading}\n${lines}`;
}

export function descriptionChange(proposal: Proposal, ticketDescription: unknown): DescriptionChange | null {
  const stored = proposal.before?.description;
  const before = typeof stored === 'string' ? stored : typeof ticketDescription === 'string' ? ticketDescription : '';
  if (proposal.kind === 'add_criteria') return { before, after: withCriteria(before, proposal.payload.criteria) };
  const description = proposal.payload.description;
  if (proposal.kind === 'update_ticket' && typeof description === 'string') return { before, after: description };
  return null;
}

const editableUpdates = ['title', 'description', 'priority', 'estimate_minutes', 'due_date'];

export function editableFields(proposal: Proposal): string[] {
  switch (proposal.kind) {
    case 'set_estimate':
      return ['estimate_minutes'];
    case 'add_criteria':
      return ['criteria'];
    case 'split_ticket':
      return ['children'];
    case 'create_ticket':
      return ['title', 'description'];
    case 'link_duplicate':
      return ['archive'];
    case 'comment':
      return ['body'];
    case 'update_ticket':
      return Object.keys(proposal.payload).filter((field) => editableUpdates.includes(field));
    default:
      return [];
  }
}

/** The edited fields whose JSON text differs from the payload's. */
export function changedEdits(payload: JsonObject, edited: JsonObject): JsonObject {
  return Object.fromEntries(
    Object.entries(edited).filter(([field, value]) => JSON.stringify(value) !== JSON.stringify(payload[field])),
  );
}

/** The proposal as accepted with `edits`: its payload with the edited fields in their place. */
export function withEdits(proposal: Proposal, edits?: JsonObject | null): Proposal {
  return edits ? { ...proposal, payload: { ...proposal.payload, ...edits } } : proposal;
}

export function duplicateTicketId(proposal: Proposal): number | null {
  const duplicate = proposal.payload.duplicate;
  if (typeof duplicate === 'number') return duplicate;
  const ending = typeof duplicate === 'string' ? /(\d+)$/.exec(duplicate) : null;
  return ending ? Number(ending[1]) : null;
}

export interface SuggestionGroup {
  id: string;
  task: number | null;
  taskKey: string | null;
  projectId: number | null;
  duplicates: boolean;
  /** Newest first. */
  proposals: Proposal[];
  newest: string;
}

type ProjectOf = (ticketId: number) => number | null;

function newerFirst(a: Proposal, b: Proposal): number {
  const byTime = (b.created_at ?? '').localeCompare(a.created_at ?? '');
  return byTime !== 0 ? byTime : b.id - a.id;
}

function groupIdOf(proposal: Proposal, projectOf: ProjectOf): string {
  if (proposal.kind !== 'link_duplicate') return `task:${proposal.task}`;
  return `dup:${projectOf(proposal.task) ?? 'unknown'}`;
}

export function groupSuggestions(proposals: readonly Proposal[], projectOf: ProjectOf): SuggestionGroup[] {
  const groups = new Map<string, SuggestionGroup>();
  for (const proposal of proposals) {
    const id = groupIdOf(proposal, projectOf);
    const duplicates = proposal.kind === 'link_duplicate';
    let group = groups.get(id);
    if (!group) {
      group = {
        id,
        task: duplicates ? null : proposal.task,
        taskKey: duplicates ? null : (proposal.task_key ?? null),
        projectId: duplicates ? projectOf(proposal.task) : null,
        duplicates,
        proposals: [],
        newest: '',
      };
      groups.set(id, group);
    }
    group.proposals.push(proposal);
  }
  const sorted = [...groups.values()];
  for (const group of sorted) {
    group.proposals.sort(newerFirst);
    group.newest = group.proposals[0].created_at ?? '';
  }
  return sorted.sort((a, b) => b.newest.localeCompare(a.newest) || a.id.localeCompare(b.id));
}

export function groupCountText(group: SuggestionGroup): string {
  const n = group.proposals.length;
  return group.duplicates ? plural(n, 'pair') : plural(n, 'suggestion');
}

export interface SuggestionFilter {
  kind: string;
  source: string;
  project: string;
  text: string;
}

export const noFilter: SuggestionFilter = { kind: '', source: '', project: '', text: '' };

function searchText(proposal: Proposal): string {
  const parts = [
    proposal.task_key ?? '',
    kindLabel(proposal.kind),
    proposal.rationale ?? '',
    JSON.stringify(proposal.payload),
    suggestionSource(proposal),
  ];
  return parts.join(' ').toLowerCase();
}

export function filterSuggestions(
  proposals: readonly Proposal[],
  filter: SuggestionFilter,
  projectOf: ProjectOf,
): Proposal[] {
  const text = filter.text.trim().toLowerCase();
  return proposals.filter(
    (p) =>
      (filter.kind === '' || p.kind === filter.kind) &&
      (filter.source === '' || sourceKind(p) === filter.source) &&
      (filter.project === '' || String(projectOf(p.task)) === filter.project) &&
      (text === '' || searchText(p).includes(text)),
  );
}

/** The minutes left in the undo window, rounded up; 0 once it is over, never more than the window. */
export function undoMinutesLeft(acceptedAt: number, now: number): number {
  // The card's clock is refreshed only now and then, so it can lag behind the accept time.
  const left = Math.ceil((acceptedAt + undoWindowMs - now) / 60_000);
  return Math.min(undoWindowMs / 60_000, Math.max(0, left));
}
