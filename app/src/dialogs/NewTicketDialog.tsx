// A new ticket: the form, its checks, the stages of the chosen project and the draft that
// keeps what was typed until the ticket is made or the draft discarded.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../api';
import { DateInput, ErrorNote, KeyChip, SpinnerRow } from '../components';
import { errorText } from '../errors';
import { Modal } from '../frame';
import type { JsonObject } from '../lib';
import type { NewTicketDefaults } from '../nav';
import { LabelPicker, ProjectPicker, TicketPicker, type ProjectChoice } from '../pickers';
import { priorityValues, useStore, type Store } from '../store';
import { canManage, priorityLabels, ticketKey, type Person, type Stage, type Ticket } from '../tickets';
import { useWork } from '../work';
import { DialogFoot, Field, savesOnCtrlEnter } from './Field';
import { openingForm } from './opening';
import {
  draftKey,
  emptyForm,
  holdsSomething,
  removeDraft,
  saveDraft,
  type PickedParent,
  type TicketForm,
} from './ticketDraft';
import { ticketFieldError, titleLimit } from './ticketFields';

export interface NewTicketDialogProps {
  defaults: NewTicketDefaults;
  onClose: () => void;
  onCreated: (ticket: Ticket) => void;
}

const leaveHint = 'Use Cancel to close New ticket. What you typed is kept as a draft.';

interface FormErrors {
  title?: string | null;
  project?: string | null;
  priority?: string | null;
  due_date?: string | null;
}

function formErrors(form: TicketForm): FormErrors {
  return {
    title: ticketFieldError({ title: form.title }),
    project: form.project === null ? 'Choose a project.' : form.program === null ? 'Choose a program.' : null,
    priority: ticketFieldError({ priority: form.priority }),
    due_date: ticketFieldError({ due_date: form.due_date }),
  };
}

interface StageChoice {
  stages: Stage[];
  board: number | null;
  loading: boolean;
  error: string;
}

const noStages: StageChoice = { stages: [], board: null, loading: false, error: '' };

/** The stage a new ticket starts in: the asked one when offered, else the first open one. */
function startingStage(stages: Stage[], asked: number | undefined): number | null {
  if (stages.some((stage) => stage.id === asked)) return asked!;
  return (stages.find((stage) => stage.category !== 'done') ?? stages[0])?.id ?? null;
}

/** The create workflow's stages of the project, asked again whenever the project changes. */
function useProjectStages(project: number | null, onStage: (stage: number | null) => void, askedStage?: number) {
  const [choice, setChoice] = useState(noStages);
  const latest = useRef(onStage);
  latest.current = onStage;
  useEffect(() => {
    setChoice(project === null ? noStages : { ...noStages, loading: true });
    if (project === null) return;
    let current = true;
    api.projectStages(project).then(
      (ordered) => {
        if (!current) return;
        const stages = ordered.stages.filter((stage) => stage.workflow === ordered.createWorkflow);
        setChoice({ stages, board: ordered.board, loading: false, error: '' });
        latest.current(startingStage(stages, askedStage));
      },
      (failure) => current && setChoice({ ...noStages, error: errorText(failure) }),
    );
    return () => {
      current = false;
    };
  }, [project, askedStage]);
  return choice;
}

function assigneeChoices(store: Store, project: number | null): { id: number; name: string }[] {
  const meId = store.me?.id;
  const listed = (project !== null && store.assignable[project]) || store.people;
  return listed.filter((person) => person.id !== meId);
}

function requestBody(form: TicketForm, board: number | null): JsonObject {
  return {
    title: form.title.trim(),
    program: form.program,
    project: form.project,
    priority: form.priority,
    ...(board !== null && { board }),
    ...(form.stage !== null && { stage: form.stage }),
    ...(form.description.trim() !== '' && { description: form.description }),
    ...(form.assignee !== null && { assignee: form.assignee }),
    ...(form.labels.length > 0 && { labels: form.labels }),
    ...(form.due_date !== '' && { due_date: form.due_date }),
    ...(form.parent !== null && { parent: form.parent }),
  };
}

const numberOrNull = (value: string) => (value === '' ? null : Number(value));

export function NewTicketDialog({ defaults, onClose, onCreated }: NewTicketDialogProps) {
  const store = useStore();
  const { toast } = useWork();
  const key = draftKey(store.me, store.auth.org, defaults.project);
  const [opening] = useState(() => openingForm(defaults, store, key));
  const [form, setForm] = useState(opening.form);
  const [parent, setParent] = useState<PickedParent | null>(opening.parent);
  const [attempted, setAttempted] = useState(false);
  const [creating, setCreating] = useState(false);
  const [failure, setFailure] = useState('');
  const [discarding, setDiscarding] = useState(false);
  const title = useRef<HTMLInputElement>(null);

  const change = (fields: Partial<TicketForm>) => setForm((current) => ({ ...current, ...fields }));
  // A label may arrive after an await (a new one made), so it goes onto the labels as they are then.
  const changeLabels = (next: (ids: number[]) => number[]) =>
    setForm((current) => ({ ...current, labels: next(current.labels) }));
  const stages = useProjectStages(form.project, (stage) => change({ stage }), defaults.stage);

  useEffect(() => {
    if (key) saveDraft(key, form, parent);
  }, [key, form, parent]);
  useEffect(() => {
    if (form.project !== null) store.loadAssignable(form.project);
  }, [form.project]);
  useEffect(() => {
    if (opening.form.project !== null) title.current?.focus();
  }, [opening]);

  const errors = attempted ? formErrors(form) : {};
  const filled = holdsSomething(form);
  const projectKnown = form.project !== null ? store.projectById.get(form.project) : undefined;

  const pickProject = (choice: ProjectChoice | null) => {
    if (!choice) return change({ project: null, stage: null });
    const labelsKept =
      choice.program === form.program
        ? form.labels
        : form.labels.filter((id) => store.labels.find((label) => label.id === id)?.program == null);
    change({ program: choice.program, project: choice.project, stage: null, labels: labelsKept });
  };

  const create = async () => {
    setAttempted(true);
    if (Object.values(formErrors(form)).some(Boolean) || creating) return;
    setCreating(true);
    setFailure('');
    try {
      const ticket = (await api.createTicket(requestBody(form, stages.board))) as Ticket;
      if (key) removeDraft(key);
      store.upsert(ticket);
      const where = projectKnown ? ` · ${projectKnown.program.name} › ${projectKnown.project.name}` : '';
      toast({
        kind: 'info',
        title: `Created ${ticketKey(ticket)}`,
        body: `${ticket.title ?? form.title.trim()}${where}`,
        taskId: ticket.id,
      });
      onCreated(ticket);
    } catch (error) {
      setFailure(`The ticket was not created. ${errorText(error)}`);
      setCreating(false);
    }
  };

  const cancel = () => {
    onClose();
    if (filled) {
      toast({ kind: 'info', title: 'Draft kept', body: 'It is here the next time you start a ticket for this project.' });
    }
  };
  const discard = () => {
    if (key) removeDraft(key);
    setForm(emptyForm);
    setParent(null);
    onClose();
  };

  const labels = store.labels
    .filter((label) => !label.archived && (label.program == null || label.program === form.program))
    .sort((a, b) => a.name.localeCompare(b.name));
  const chips = form.labels.flatMap((id) => store.labels.filter((label) => label.id === id));
  const trimmedLength = form.title.trim().length;

  return (
    <Modal title="New ticket" onClose={onClose} wide guarded hint={leaveHint}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
        onKeyDown={savesOnCtrlEnter(() => void create())}
      >
        <div class="modal-title">New ticket</div>
        {opening.restored && <div class="draft-note">Draft restored: what you typed last time is back.</div>}
        <Field label="Project" error={errors.project} group>
          <ProjectPicker
            programs={store.programs}
            value={form.program !== null && form.project !== null ? { program: form.program, project: form.project } : null}
            onPick={pickProject}
            autoFocus={opening.form.project === null}
            invalid={Boolean(errors.project)}
          />
        </Field>
        <Field label="Title" error={errors.title}>
          <input
            ref={title}
            placeholder="What needs doing"
            value={form.title}
            onInput={(event) => change({ title: event.currentTarget.value })}
          />
          <small class={trimmedLength > titleLimit ? 'count over' : 'count'}>
            {trimmedLength}/{titleLimit}
          </small>
        </Field>
        <Field label="Part of" optional group>
          {parent ? (
            <div class="field-row">
              <KeyChip t={{ id: parent.id, key: parent.key }} />
              <span>{parent.title}</span>
              <button
                type="button"
                class="link"
                onClick={() => {
                  setParent(null);
                  change({ parent: null });
                }}
              >
                Change
              </button>
            </div>
          ) : (
            <TicketPicker
              inline
              placeholder="The ticket this is part of: a key (CAP-478) or part of its title"
              onPick={(ticket) => {
                setParent({ id: ticket.id, key: ticketKey(ticket), title: ticket.title ?? '' });
                change({ parent: ticket.id });
              }}
            />
          )}
        </Field>
        <Field label="Description" optional>
          <textarea
            rows={5}
            value={form.description}
            onInput={(event) => change({ description: event.currentTarget.value })}
          />
        </Field>
        <div class="form-grid four">
          <Field label="Starts in" optional group={form.project !== null && stages.loading}>
            {form.project === null ? (
              <select disabled>
                <option>Choose a project first</option>
              </select>
            ) : stages.loading ? (
              <SpinnerRow />
            ) : (
              <select
                value={form.stage ?? ''}
                onChange={(event) => change({ stage: numberOrNull(event.currentTarget.value) })}
              >
                <option value="">First open stage</option>
                {stages.stages.map((stage) => (
                  <option key={stage.id} value={stage.id}>
                    {stage.name}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Field label="Priority" error={errors.priority}>
            <select value={form.priority} onChange={(event) => change({ priority: Number(event.currentTarget.value) })}>
              {priorityValues.map((p) => (
                <option key={p} value={p}>
                  P{p} · {priorityLabels[p]}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Assignee">
            <select
              value={form.assignee ?? ''}
              onChange={(event) => change({ assignee: numberOrNull(event.currentTarget.value) })}
            >
              <option value="">Unassigned</option>
              {typeof store.me?.id === 'number' && <option value={store.me.id}>Me</option>}
              {assigneeChoices(store, form.project).map((person) => (
                <option key={person.id} value={person.id}>
                  {person.name}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Due" optional error={errors.due_date}>
            <DateInput value={form.due_date} onInput={(event) => change({ due_date: event.currentTarget.value })} />
          </Field>
        </div>
        <Field label="Labels" optional group>
          <LabelPicker
            offered={labels}
            chips={chips}
            known={store.labels}
            onAdd={(id) => changeLabels((ids) => [...ids, id])}
            onRemove={(id) => changeLabels((ids) => ids.filter((other) => other !== id))}
            canCreate={canManage(store.me as Person | null)}
            onCreate={store.createLabel}
            disabled={form.program === null}
            disabledText="Choose a program first"
          />
        </Field>
        <ErrorNote text={failure} />
        <ErrorNote text={stages.error} />
        {discarding ? (
          <div class="modal-actions">
            <span>Discard the draft?</span>
            <span class="spacer" />
            <button type="button" class="btn danger" onClick={discard}>
              Yes, discard
            </button>
            <button type="button" class="btn ghost" onClick={() => setDiscarding(false)}>
              Keep it
            </button>
          </div>
        ) : (
          <DialogFoot
            hint={filled ? 'Ctrl+Enter creates · Cancel keeps a draft' : 'Ctrl+Enter creates'}
            onCancel={cancel}
            saveText="Create ticket"
            saving={creating}
            savingText="Creating…"
          >
            {filled && (
              <button type="button" class="btn ghost" onClick={() => setDiscarding(true)}>
                Discard draft
              </button>
            )}
          </DialogFoot>
        )}
      </form>
    </Modal>
  );
}
