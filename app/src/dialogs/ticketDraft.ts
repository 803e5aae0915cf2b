// The new-ticket form, and its draft in local storage: one per organisation, person and the
// project the dialog was opened for, so a draft never shows in another organisation.
import { numberOf, type JsonObject } from '../lib';

export interface TicketForm {
  title: string;
  description: string;
  program: number | null;
  project: number | null;
  stage: number | null;
  priority: number;
  assignee: number | null;
  labels: number[];
  due_date: string;
  parent: number | null;
}

export interface PickedParent {
  id: number;
  key: string;
  title: string;
}

export interface TicketDraft {
  fields: Omit<TicketForm, 'stage' | 'parent'>;
  parent: PickedParent | null;
}

const draftPrefix = 'brindle.newticket.draft.';

export const emptyForm: TicketForm = {
  title: '',
  description: '',
  program: null,
  project: null,
  stage: null,
  priority: 3,
  assignee: null,
  labels: [],
  due_date: '',
  parent: null,
};

/** The key of the draft, or null while nobody is signed in. */
export function draftKey(me: JsonObject | null, org: string | undefined, project: number | undefined): string | null {
  if (!me || typeof me.id !== 'number') return null;
  const slug = (me.tenant as { slug?: unknown } | undefined)?.slug;
  const orgPart = typeof slug === 'string' && slug !== '' ? slug : org || 'org';
  return `${draftPrefix}${orgPart}.${me.id}.${project ?? 'none'}`;
}

export function holdsSomething(form: TicketForm): boolean {
  return form.title.trim() !== '' || form.description.trim() !== '' || form.labels.length > 0 || form.due_date !== '';
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function cleanParent(value: unknown): PickedParent | null {
  const parent = value as Partial<PickedParent> | null | undefined;
  if (typeof parent?.id !== 'number' || typeof parent.key !== 'string' || typeof parent.title !== 'string') return null;
  return { id: parent.id, key: parent.key, title: parent.title };
}

/** A stored draft with every member of the right type; null when there is none or it is unreadable. */
export function readDraft(key: string): TicketDraft | null {
  let stored: { fields?: JsonObject; parent?: unknown } | null;
  try {
    stored = JSON.parse(localStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
  if (typeof stored !== 'object' || stored === null) return null;
  const f = stored.fields ?? {};
  return {
    fields: {
      title: text(f.title),
      description: text(f.description),
      program: numberOf(f.program),
      project: numberOf(f.project),
      priority: Number.isInteger(f.priority) ? (f.priority as number) : 3,
      assignee: numberOf(f.assignee),
      labels: Array.isArray(f.labels) ? f.labels.filter((l): l is number => typeof l === 'number') : [],
      due_date: text(f.due_date),
    },
    parent: cleanParent(stored.parent),
  };
}

/** Keeps the form under the key while it holds something, else removes it; storage failures are ignored. */
export function saveDraft(key: string, form: TicketForm, parent: PickedParent | null): void {
  try {
    if (!holdsSomething(form)) {
      localStorage.removeItem(key);
      return;
    }
    const { title, description, program, project, priority, assignee, labels, due_date } = form;
    const fields = { title, description, program, project, priority, assignee, labels, due_date };
    localStorage.setItem(key, JSON.stringify({ fields, parent, savedAt: Date.now() }));
  } catch {
    // A full or refused storage only costs the draft.
  }
}

export function removeDraft(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // As above.
  }
}
