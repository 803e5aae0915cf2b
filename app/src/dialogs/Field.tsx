// The pieces every dialog form is made of: a labelled field with its error, and the foot.
import type { ComponentChildren } from 'preact';

interface FieldProps {
  label: string;
  optional?: boolean;
  error?: string | null;
  /** A field of several controls (a picker), which a label element would wrongly click through to. */
  group?: boolean;
  children: ComponentChildren;
}

export function Field({ label, optional, error, group, children }: FieldProps) {
  const content = (
    <>
      <span>
        {label}
        {optional && <em> (optional)</em>}
      </span>
      {children}
      {error && <span class="field-error">{error}</span>}
    </>
  );
  return group ? (
    <div class="field" role="group" aria-label={label}>
      {content}
    </div>
  ) : (
    <label class="field">{content}</label>
  );
}

/** Ctrl+Enter anywhere in the form runs `save`. */
export function savesOnCtrlEnter(save: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== 'Enter' || !event.ctrlKey) return;
    event.preventDefault();
    save();
  };
}

interface FootProps {
  hint?: string;
  onCancel: () => void;
  saveText: string;
  saving: boolean;
  savingText?: string;
  children?: ComponentChildren;
}

/** The hint, anything the dialog adds, Cancel and the save button (a submit button of the form). */
export function DialogFoot({ hint, onCancel, saveText, saving, savingText = 'Saving…', children }: FootProps) {
  return (
    <div class="modal-actions">
      {hint && <span class="muted">{hint}</span>}
      <span class="spacer" />
      {children}
      <button type="button" class="btn ghost" onClick={onCancel}>
        Cancel
      </button>
      <button type="submit" class="btn primary" disabled={saving}>
        {saving ? savingText : saveText}
      </button>
    </div>
  );
}
