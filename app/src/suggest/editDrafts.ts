// What was typed into the suggestion editors, kept by proposal until the edit is applied or cancelled.
import { useCallback, useState } from 'preact/hooks';
import { childrenOf, editableFields, type Proposal } from './proposals';

/** An editor's fields as typed: texts, and the archive choice of a duplicate. */
export type EditDraft = Record<string, string | boolean>;

/** The editor's fields as the proposal has them. */
export function draftOf(proposal: Proposal): EditDraft {
  const { payload } = proposal;
  const draft: EditDraft = {};
  for (const field of editableFields(proposal)) {
    const value = payload[field];
    if (field === 'criteria') draft[field] = (Array.isArray(value) ? value : []).join('\n');
    else if (field === 'children') draft[field] = childrenOf(payload).map((child) => String(child.title ?? '')).join('\n');
    else if (field === 'archive') draft[field] = value === true;
    else draft[field] = value === null || value === undefined ? '' : String(value);
  }
  return draft;
}

export function without<T>(record: Readonly<Record<number, T>>, id: number): Record<number, T> {
  const rest = { ...record };
  delete rest[id];
  return rest;
}

export interface EditDrafts {
  /** By proposal id: the cards being edited. */
  drafts: Readonly<Record<number, EditDraft>>;
  /** Keeps what was typed into the card's editor; null once its edit is applied or cancelled. */
  setDraft: (id: number, draft: EditDraft | null) => void;
}

export function useEditDrafts(): EditDrafts {
  const [drafts, setDrafts] = useState<Readonly<Record<number, EditDraft>>>({});
  const setDraft = useCallback(
    (id: number, draft: EditDraft | null) => setDrafts((all) => (draft ? { ...all, [id]: draft } : without(all, id))),
    [],
  );
  return { drafts, setDraft };
}
