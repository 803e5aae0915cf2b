// Edit, then accept: one field per editable field of a proposal.
import { useEffect, useRef } from 'preact/hooks';
import { DateInput, Kbd } from '../components';
import { titleLimit } from '../dialogs';
import { keepWithinUnits, type JsonObject } from '../lib';
import { priorityLabels } from '../store';
import type { EditDraft } from './editDrafts';
import { changedEdits, childrenOf, editableFields, type Proposal } from './proposals';

function lines(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

/** The edited payload fields: lines become lists, numbers numbers, empty values null. */
function editedValues(payload: JsonObject, draft: EditDraft): JsonObject {
  const edited: JsonObject = {};
  for (const [field, value] of Object.entries(draft)) {
    if (typeof value === 'boolean') edited[field] = value;
    else if (field === 'criteria') edited[field] = lines(value);
    else if (field === 'children') {
      const children = childrenOf(payload);
      edited[field] = lines(value).map((title, i) => ({ ...children[i], title }));
    } else if (field === 'estimate_minutes') edited[field] = value.trim() === '' ? null : Number(value);
    else if (field === 'priority') edited[field] = Number(value);
    else if (field === 'due_date') edited[field] = value === '' ? null : value;
    else edited[field] = value;
  }
  return edited;
}

function otherLabel(field: string): string {
  const spaced = field.replace('_', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

interface FieldProps {
  field: string;
  value: string | boolean;
  first: boolean;
  set: (value: string | boolean) => void;
}

function EditorField({ field, value, first, set }: FieldProps) {
  const ref = useRef<HTMLInputElement & HTMLTextAreaElement & HTMLSelectElement>(null);
  useEffect(() => {
    if (first) ref.current?.focus();
  }, [first]);
  const text = String(value);
  const onText = (event: Event) => set((event.currentTarget as HTMLInputElement).value);
  const area = (label: string, rows: number) => (
    <label class="field">
      <span>{label}</span>
      <textarea ref={ref} rows={rows} value={text} onInput={onText} />
    </label>
  );
  switch (field) {
    case 'criteria':
      return area('Acceptance criteria (one per line)', 4);
    case 'children':
      return area('Sub-tickets (one title per line)', 4);
    case 'body':
      return area('Comment', 4);
    case 'description':
      return area('Description', 8);
    case 'archive':
      return (
        <label class="check">
          <span>Duplicate</span>
          <input ref={ref} type="checkbox" checked={value === true} onChange={(e) => set(e.currentTarget.checked)} />
          Archive the duplicate
        </label>
      );
    case 'estimate_minutes':
      return (
        <label class="field">
          <span>Estimate (minutes)</span>
          <input ref={ref} type="number" min={0} value={text} onInput={onText} />
        </label>
      );
    case 'priority':
      return (
        <label class="field">
          <span>Priority</span>
          <select ref={ref} value={text} onChange={onText}>
            {Object.entries(priorityLabels).map(([n, label]) => (
              <option key={n} value={n}>{`P${n} · ${label}`}</option>
            ))}
          </select>
        </label>
      );
    case 'due_date':
      return (
        <label class="field">
          <span>Due</span>
          <DateInput inputRef={ref} value={text} onInput={onText} />
        </label>
      );
    case 'title':
      return (
        <label class="field">
          <span>Title</span>
          <input ref={ref} type="text" value={text} onInput={(event) => set(keepWithinUnits(event.currentTarget, titleLimit))} />
        </label>
      );
    default:
      return area(otherLabel(field), 4);
  }
}

export interface SuggestionEditorProps {
  proposal: Proposal;
  /** What was typed, kept outside so that it outlives the editor. */
  draft: EditDraft;
  onDraft: (draft: EditDraft) => void;
  onApply: (edits: JsonObject) => void;
  onCancel: () => void;
}

export function SuggestionEditor({ proposal, draft, onDraft, onApply, onCancel }: SuggestionEditorProps) {
  const fields = editableFields(proposal);
  const apply = () => onApply(changedEdits(proposal.payload, editedValues(proposal.payload, draft)));
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && event.ctrlKey) {
      event.preventDefault();
      apply();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onCancel();
    }
  };
  return (
    <div class="form-grid" onKeyDown={onKeyDown}>
      {fields.map((field, i) => (
        <EditorField
          key={field}
          field={field}
          value={draft[field] ?? ''}
          first={i === 0}
          set={(value) => onDraft({ ...draft, [field]: value })}
        />
      ))}
      <div class="row-end">
        <span class="faint small">Ctrl+Enter applies · Esc cancels</span>
        <button type="button" class="btn ghost small" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" class="btn primary small" onClick={apply}>
          Apply <Kbd>Ctrl+Enter</Kbd>
        </button>
      </div>
    </div>
  );
}
