// What the new-ticket dialog starts from: its defaults, with the draft kept for them laid over.
import type { NewTicketDefaults } from '../nav';
import type { Store } from '../store';
import { emptyForm, readDraft, type PickedParent, type TicketForm } from './ticketDraft';

export interface Opening {
  form: TicketForm;
  parent: PickedParent | null;
  restored: boolean;
}

function parentOf(defaults: NewTicketDefaults): PickedParent | null {
  const parent = defaults.parent;
  return parent ? { id: parent.id, key: parent.key ?? `#${parent.id}`, title: parent.title ?? '' } : null;
}

export function openingForm(
  defaults: NewTicketDefaults,
  store: Pick<Store, 'projectById' | 'labels'>,
  key: string | null,
): Opening {
  const program = defaults.program ?? (defaults.project ? store.projectById.get(defaults.project)?.program.id : undefined);
  const fresh: TicketForm = {
    ...emptyForm,
    program: program ?? null,
    project: defaults.project ?? null,
    parent: defaults.parent?.id ?? null,
  };
  const draft = key ? readDraft(key) : null;
  if (!draft) return { form: fresh, parent: parentOf(defaults), restored: false };

  const form: TicketForm = { ...fresh, ...draft.fields, stage: null };
  if (form.project !== null && !store.projectById.has(form.project)) {
    form.project = fresh.project;
    form.program = fresh.program;
  }
  const usable = new Set(store.labels.filter((label) => !label.archived).map((label) => label.id));
  form.labels = form.labels.filter((label) => usable.has(label));
  const parent = parentOf(defaults) ?? draft.parent;
  form.parent = parent?.id ?? null;
  return { form, parent, restored: true };
}
