// What the label picker offers for a typed text, and why it offers nothing.
import { charCount } from '../lib';
import type { Label } from '../tickets';

const labelNameLimit = 100;

/** 0 for the same name, 1 for a name that starts with the text, 2 for a word that does, 3 for any other place; null for no fit. */
function rank(name: string, query: string): number | null {
  const n = name.toLocaleLowerCase();
  if (n === query) return 0;
  if (n.startsWith(query)) return 1;
  if (!n.includes(query)) return null;
  let at = n.indexOf(query);
  while (at > 0) {
    if (!/[\p{L}\p{N}]/u.test(n[at - 1])) return 2;
    at = n.indexOf(query, at + 1);
  }
  return 3;
}

export type LabelOption = { kind: 'label'; label: Label } | { kind: 'create'; name: string };

export interface LabelChoices {
  offered: readonly Label[];
  chips: readonly Label[];
  known: readonly Label[];
  canCreate: boolean;
}

const sameName = (label: Label, query: string) => label.name.trim().toLocaleLowerCase() === query;

export function labelOptions(text: string, { offered, chips, known, canCreate }: LabelChoices): LabelOption[] {
  const name = text.trim();
  const query = name.toLocaleLowerCase();
  const onIt = new Set(chips.map((chip) => chip.id));
  const free = offered.filter((label) => !onIt.has(label.id));
  const ranked = free
    .map((label) => ({ label, rank: rank(label.name, query) }))
    .filter((entry): entry is { label: Label; rank: number } => entry.rank !== null)
    .sort((a, b) => a.rank - b.rank)
    .map(({ label }): LabelOption => ({ kind: 'label', label }));
  const creatable =
    canCreate && name.length >= 1 && charCount(name) <= labelNameLimit && !known.some((label) => sameName(label, query));
  return creatable ? [...ranked, { kind: 'create', name }] : ranked;
}

/** Why there are no options for the text. */
export function noOptionText(text: string, { offered, known, canCreate }: LabelChoices): string {
  const name = text.trim();
  if (name !== '') {
    const query = name.toLocaleLowerCase();
    const archived = known.find((label) => label.archived && sameName(label, query));
    if (!canCreate) return 'Only a manager can make a new label.';
    if (charCount(name) > labelNameLimit) return 'A label name is at most 100 characters.';
    if (archived) return `“${archived.name}” is an archived label. Restore it on the Labels page to use it again.`;
    return `No label matches “${name}”.`;
  }
  if (offered.length > 0) return 'Every label is on it already.';
  return canCreate ? 'No labels yet. Type a name to make one.' : 'No labels yet.';
}
