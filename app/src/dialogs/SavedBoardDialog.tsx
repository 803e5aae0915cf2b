// A saved board: its name and what it shows (whole programs, or projects one by one), and
// its deletion.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { ErrorNote } from '../components';
import { errorText, isCommandError, type ApiError } from '../errors';
import { Modal } from '../frame';
import type { JsonObject } from '../lib';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import {
  boardFieldErrors,
  boardNameError,
  boardNameLimit,
  isWholeOrgScope,
  scopeFromSelection,
  selectionFromScope,
  useStore,
  type BoardFieldErrors,
  type Scope,
} from '../store';
import type { Program } from '../tickets';
import { DialogFoot, Field, savesOnCtrlEnter } from './Field';
import { keepWithinChars } from '../lib';

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

function scopeSummary(scope: Scope): string {
  if (isWholeOrgScope(scope)) return 'Nothing ticked: the board shows every program and project.';
  return `${plural(scope.programs.length, 'program')} and ${plural(scope.projects.length, 'project')} ticked.`;
}

/** The service's 400 read field by field; null when it names none of the dialog's places. */
function refusalOf(failure: unknown): BoardFieldErrors | null {
  if (!isCommandError(failure) || failure.kind !== 'http' || (failure as ApiError).status !== 400) return null;
  const errors = boardFieldErrors(failure.detail);
  return errors.name || errors.scope || errors.other ? errors : null;
}

function storedScope(board: JsonObject | null): Scope {
  const scope = (board?.scope ?? {}) as Partial<Scope>;
  return { programs: scope.programs ?? [], projects: scope.projects ?? [] };
}

const toggled = (ids: number[], id: number, on: boolean) => (on ? [...ids, id] : ids.filter((other) => other !== id));

interface ScopeTreeProps {
  programs: readonly Program[];
  selection: Scope;
  onChange: (selection: Scope) => void;
}

function ScopeTree({ programs, selection, onChange }: ScopeTreeProps) {
  const shown = programs.filter((program) => !program.archived);
  if (shown.length === 0) return <div class="scope-tree muted">No programs yet.</div>;
  return (
    <div class="scope-tree">
      <ul>
        {shown.map((program) => {
          const whole = selection.programs.includes(program.id);
          return (
            <li key={program.id}>
              <label class="check">
                <input
                  type="checkbox"
                  aria-label={`${program.name}, the whole program`}
                  checked={whole}
                  onChange={(event) =>
                    onChange({ ...selection, programs: toggled(selection.programs, program.id, event.currentTarget.checked) })
                  }
                />
                {program.key && <span class="pkey">{program.key}</span>}
                <span>{program.name}</span>
                {whole && <small class="muted">whole program</small>}
              </label>
              <ul>
                {(program.projects ?? [])
                  .filter((project) => !project.archived)
                  .map((project) => (
                    <li key={project.id}>
                      <label class="check">
                        <input
                          type="checkbox"
                          checked={whole || selection.projects.includes(project.id)}
                          disabled={whole}
                          onChange={(event) =>
                            onChange({
                              ...selection,
                              projects: toggled(selection.projects, project.id, event.currentTarget.checked),
                            })
                          }
                        />
                        {project.name}
                      </label>
                    </li>
                  ))}
              </ul>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function SavedBoardDialog({ board, onClose }: { board: JsonObject | null; onClose: () => void }) {
  const store = useStore();
  const nav = useNav();
  const boardId = board?.id as number | undefined;
  const storedName = String(board?.name ?? '');
  const [name, setName] = useState(storedName);
  const [selection, setSelection] = useState(() => selectionFromScope(store.programs, storedScope(board)));
  const [attempted, setAttempted] = useState(false);
  const [saving, setSaving] = useState(false);
  const [refused, setRefused] = useState<BoardFieldErrors>({});
  const [failure, setFailure] = useState('');
  const [asking, setAsking] = useState(false);
  const [deleting, setDeleting] = useState(false);

  const otherNames = store.boards.filter((other) => other.id !== boardId).map((other) => String(other.name ?? ''));
  const nameProblem = attempted ? (boardNameError(name, otherNames) ?? refused.name) : refused.name;
  const scope = scopeFromSelection(store.programs, selection);

  /** Shows a failure at its fields, or as the general line after the dialog's own sentence. */
  const showFailure = (error: unknown, sentence: string) => {
    const fields = refusalOf(error);
    setRefused(fields ?? {});
    setFailure(fields ? (fields.other ?? '') : `${sentence}${errorText(error)}`);
  };

  const save = async () => {
    // While the deletion question shows, Ctrl+Enter or Enter in the name must not save behind it.
    if (asking) return;
    setAttempted(true);
    if (boardNameError(name, otherNames) || saving) return;
    setSaving(true);
    setFailure('');
    setRefused({});
    const fields = { name: name.trim(), scope };
    try {
      if (boardId === undefined) {
        const made = (await api.savedBoards.create(fields)) as JsonObject;
        await store.reloadBoards();
        onClose();
        nav.go({ kind: 'board', boardId: made.id as number });
      } else {
        await api.savedBoards.edit(boardId, fields);
        await store.reloadBoards();
        onClose();
      }
    } catch (error) {
      showFailure(error, boardId === undefined ? 'The board was not made. ' : 'The board was not changed. ');
      setSaving(false);
    }
  };

  const remove = async (id: number) => {
    if (deleting) return;
    setDeleting(true);
    try {
      await api.savedBoards.remove(id);
      await store.reloadBoards();
      onClose();
      if (nav.view.kind === 'board' && nav.view.boardId === id) nav.go({ kind: 'home' });
    } catch (error) {
      showFailure(error, 'The board was not deleted. ');
      setAsking(false);
      setDeleting(false);
    }
  };

  const heading = board ? `Edit ${storedName}` : 'New board';
  return (
    <Modal title={heading} onClose={onClose} wide>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
        onKeyDown={savesOnCtrlEnter(() => void save())}
      >
        <div class="modal-title">{heading}</div>
        <Field label="Name" error={nameProblem}>
          <input
            placeholder="CPP, everything open"
            value={name}
            onInput={(event) => {
              setName(keepWithinChars(event.currentTarget, boardNameLimit));
              setRefused(({ name: _typedOver, ...rest }) => rest);
            }}
          />
        </Field>
        <div class="field">
          <span>What is on the board</span>
          <small>Tick a program for all of it, including projects added later. Tick projects alone for only those, from any program.</small>
          <ScopeTree programs={store.programs} selection={selection} onChange={setSelection} />
          <small>{scopeSummary(scope)}</small>
          {refused.scope && <span class="field-error">{refused.scope}</span>}
        </div>
        <ErrorNote text={failure} />
        {asking && boardId !== undefined ? (
          <div class="modal-actions">
            <span>Delete “{storedName}”? Its tickets stay where they are.</span>
            <span class="spacer" />
            <button type="button" class="btn danger" disabled={deleting} onClick={() => void remove(boardId)}>
              Delete
            </button>
            <button type="button" class="btn ghost" onClick={() => setAsking(false)}>
              Keep
            </button>
          </div>
        ) : (
          <DialogFoot
            hint={isPhone ? undefined : 'Ctrl+Enter saves'}
            onCancel={onClose}
            saveText={board ? 'Save' : 'Make board'}
            saving={saving}
          >
            {board && (
              <button type="button" class="btn ghost danger" onClick={() => setAsking(true)}>
                Delete board…
              </button>
            )}
          </DialogFoot>
        )}
      </form>
    </Modal>
  );
}
