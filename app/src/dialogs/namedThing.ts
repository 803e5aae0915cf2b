// Programs and projects alike: a name, an optional description, and the archived switch.
import { charCount, type JsonObject } from '../lib';

export const nameLimit = 200;

export function nameError(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed === '') return 'Give it a name.';
  return charCount(trimmed) > nameLimit ? `At most ${nameLimit} characters.` : null;
}

export interface NamedFields {
  name: string;
  description: string;
  archived: boolean;
}

/** What an edit changes of the stored record: only the members that differ. */
export function changedFields(stored: { name: string; description?: unknown; archived?: boolean }, form: NamedFields): JsonObject {
  const storedDescription = typeof stored.description === 'string' ? stored.description : '';
  return {
    ...(form.name.trim() !== stored.name && { name: form.name.trim() }),
    ...(form.description !== storedDescription && { description: form.description }),
    ...(form.archived !== (stored.archived === true) && { archived: form.archived }),
  };
}
