// The frame of the program and project dialogs: name, description, archived switch, the save
// with its checks after the first attempt, and the failure line.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { Modal } from '../frame';
import { keepWithinChars } from '../lib';
import { DialogFoot, Field, savesOnCtrlEnter } from './Field';
import { nameError, nameLimit, type NamedFields } from './namedThing';

interface NamedDialogProps {
  heading: string;
  placeholder: string;
  editing: boolean;
  start: NamedFields;
  archivedNote: string;
  saveText: string;
  failureText: string;
  /** More checks of the dialog's own fields; the first failure stops the save. */
  extraError?: string | null;
  /** Sends the form and moves on; a failure leaves the dialog open with it. */
  save: (form: NamedFields) => Promise<void>;
  onClose: () => void;
  /** The dialog's own fields, told whether their checks show yet. */
  children?: (attempted: boolean) => ComponentChildren;
}

export function NamedDialog(props: NamedDialogProps) {
  const { heading, placeholder, editing, start, archivedNote, saveText, failureText, extraError, save, onClose } = props;
  const [form, setForm] = useState(start);
  const [attempted, setAttempted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState('');

  const submit = async () => {
    setAttempted(true);
    if (nameError(form.name) || extraError || saving) return;
    setSaving(true);
    setFailure('');
    try {
      await save(form);
    } catch (error) {
      setFailure(`${failureText}${errorText(error)}`);
      setSaving(false);
    }
  };

  return (
    <Modal title={heading} onClose={onClose}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
        onKeyDown={savesOnCtrlEnter(() => void submit())}
      >
        <div class="modal-title">{heading}</div>
        <Field label="Name" error={attempted ? nameError(form.name) : null}>
          <input
            placeholder={placeholder}
            value={form.name}
            onInput={(event) => setForm({ ...form, name: keepWithinChars(event.currentTarget, nameLimit) })}
          />
        </Field>
        {props.children?.(attempted)}
        <Field label="Description" optional>
          <textarea
            rows={3}
            value={form.description}
            onInput={(event) => setForm({ ...form, description: event.currentTarget.value })}
          />
        </Field>
        {editing && (
          <label class="toggle">
            <input
              type="checkbox"
              checked={form.archived}
              onChange={(event) => setForm({ ...form, archived: event.currentTarget.checked })}
            />
            <span class="toggle-track" />
            <span>
              Archived
              <small class="muted"> {archivedNote}</small>
            </span>
          </label>
        )}
        <ErrorNote text={failure} />
        <DialogFoot hint="Ctrl+Enter saves · Esc closes" onCancel={onClose} saveText={saveText} saving={saving} />
      </form>
    </Modal>
  );
}
