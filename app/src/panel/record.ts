// The ticket as the panel reads it, and the rules of an edit: what really changed, whether it
// may be sent, and what the display shows until the service answers.
import { ticketFieldError } from '../dialogs';
import type { JsonObject } from '../lib';
import type { PersonName } from '../store';
import type { Label, Stage, Ticket } from '../tickets';

export interface TicketRef {
  id: number;
  key?: string | null;
  title?: string;
}

interface Named {
  id: number;
  name?: string;
}

export interface TicketRecord extends Ticket {
  description?: string | null;
  stage_name?: string;
  stage_workflow_id?: number | null;
  priority?: number | null;
  assignee?: number | null;
  labels?: number[];
  labels_detail?: Label[];
  parent?: number | null;
  parent_detail?: TicketRef | null;
  children_total?: number;
  children_done?: number;
  created_at?: string;
  updated_at?: string;
  started_at?: string | null;
  completed_at?: string | null;
  context?: { program?: Named | null; project?: Named | null } | null;
  task_project_id?: number | null;
  program_name?: string;
  project_name?: string;
}

export const ownParentText = 'A ticket cannot be its own parent.';

export function parentOf(t: TicketRecord): number | null {
  return t.parent ?? t.parent_detail?.id ?? null;
}

export function projectIdOf(t: TicketRecord): number | null {
  return t.context?.project?.id ?? t.task_project_id ?? null;
}

function sortedIds(ids: readonly number[]): string {
  return JSON.stringify([...ids].sort((a, b) => a - b));
}

/** Each field's value as the comparison and the service take it, and whether it differs from the ticket's. */
const fieldRules: Record<string, (value: unknown, t: TicketRecord) => { value: unknown; differs: boolean }> = {
  title: (value, t) => {
    const title = String(value ?? '').trim();
    return { value: title, differs: title !== (t.title ?? '') };
  },
  description: (value, t) => ({ value, differs: value !== (t.description ?? '') }),
  assignee: (value, t) => ({ value, differs: value !== (t.assignee ?? null) }),
  due_date: (value, t) => {
    const date = value || null;
    return { value: date, differs: date !== (t.due_date ?? null) };
  },
  parent: (value, t) => ({ value, differs: value !== parentOf(t) }),
  labels: (value, t) => ({ value, differs: sortedIds(value as number[]) !== sortedIds(t.labels ?? []) }),
};

function plainRule(value: unknown, t: TicketRecord, field: string) {
  return { value, differs: value !== (t[field] ?? null) };
}

/** The members of the change that really differ from the ticket as shown, as they are sent. */
export function realChanges(t: TicketRecord, change: JsonObject): JsonObject {
  const diff: JsonObject = {};
  for (const [field, raw] of Object.entries(change)) {
    const { value, differs } = fieldRules[field]?.(raw, t) ?? plainRule(raw, t, field);
    if (differs) diff[field] = value;
  }
  return diff;
}

/** Why the changes may not be sent, or null. */
export function changeError(t: TicketRecord, diff: JsonObject): string | null {
  if ('parent' in diff && diff.parent === t.id) return ownParentText;
  return ticketFieldError(diff);
}

export interface DisplaySources {
  stages: readonly Stage[];
  people: readonly PersonName[];
  labels: readonly Label[];
}

/** What the display needs beside the changed members themselves. */
export function displayPatch(t: TicketRecord, diff: JsonObject, sources: DisplaySources): JsonObject {
  const patch: JsonObject = { ...diff };
  if ('stage' in diff) {
    const stage = sources.stages.find((s) => s.id === diff.stage);
    patch.stage_name = stage?.name;
    patch.stage_category = stage?.category;
  }
  if ('assignee' in diff) {
    const person = sources.people.find((p) => p.id === diff.assignee);
    patch.assignee_detail = diff.assignee === null ? null : { id: diff.assignee, display_name: person?.name };
  }
  if ('labels' in diff) {
    const known = [...sources.labels, ...(t.labels_detail ?? [])];
    const ids = diff.labels as number[];
    patch.labels_detail = ids.map((id) => known.find((l) => l.id === id)).filter((l) => l !== undefined);
  }
  return patch;
}

/** The saved ticket over the shown one; an answer without context keeps the shown context. */
export function mergeSaved(shown: TicketRecord, saved: TicketRecord): TicketRecord {
  return { ...shown, ...saved, context: saved.context ?? shown.context };
}
