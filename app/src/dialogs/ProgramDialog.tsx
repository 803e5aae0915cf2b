// A new program, with the key its tickets are numbered with, or an edit of one.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { useNav } from '../nav';
import { useStore } from '../store';
import type { Program } from '../tickets';
import { Field } from './Field';
import { NamedDialog } from './NamedDialog';
import { changedFields, type NamedFields } from './namedThing';

const keyLimit = 10;

/** What a typed key becomes: upper case, A to Z and 0 to 9 only. */
function normalizeProgramKey(text: string): string {
  return text.toUpperCase().replace(/[^A-Z0-9]/g, '');
}

function programKeyError(key: string): string | null {
  return key === '' || /^[A-Z][A-Z0-9]{0,9}$/.test(key)
    ? null
    : 'Capital letters and digits, starting with a letter, at most 10.';
}

export function ProgramDialog({ program, onClose }: { program: Program | null; onClose: () => void }) {
  const store = useStore();
  const { go } = useNav();
  const [key, setKey] = useState('');

  const create = async (form: NamedFields) => {
    const reply = (await api.createProgram({
      name: form.name.trim(),
      ...(key !== '' && { key }),
      ...(form.description.trim() !== '' && { description: form.description }),
    })) as Program;
    await store.refresh();
    onClose();
    go({ kind: 'program', programId: reply.id });
  };
  const edit = async (stored: Program, form: NamedFields) => {
    const changes = changedFields(stored, form);
    if (Object.keys(changes).length > 0) {
      await api.editProgram(stored.id, changes);
      await store.refresh();
    }
    onClose();
    if (changes.archived === true) go({ kind: 'home' });
  };

  return (
    <NamedDialog
      heading={program ? `Edit ${program.name}` : 'New program'}
      placeholder="Customer Experience"
      editing={program !== null}
      start={{
        name: program?.name ?? '',
        description: typeof program?.description === 'string' ? program.description : '',
        archived: program?.archived === true,
      }}
      archivedNote="An archived program leaves the sidebar and the lists. Its tickets are kept."
      saveText={program ? 'Save' : 'Create program'}
      failureText={program ? 'The program was not changed. ' : 'The program was not created. '}
      extraError={program ? null : programKeyError(key)}
      save={(form) => (program ? edit(program, form) : create(form))}
      onClose={onClose}
    >
      {(attempted) =>
        program ? (
          <p class="muted">
            {program.key} · tickets are {program.key}-1234. A key can't change once tickets use it.
          </p>
        ) : (
          <Field label="Ticket key" optional error={attempted ? programKeyError(key) : null}>
            <input
              maxLength={keyLimit}
              placeholder="CX"
              value={key}
              onInput={(event) => {
                const typed = normalizeProgramKey(event.currentTarget.value);
                // The field shows the normalised text even when the state did not change.
                event.currentTarget.value = typed;
                setKey(typed);
              }}
            />
            <small>
              Tickets in this program are numbered with it ({key || 'KEY'}-1234). Leave it blank and Brindlewick
              picks one from the name. It can't change once tickets use it.
            </small>
          </Field>
        )
      }
    </NamedDialog>
  );
}
