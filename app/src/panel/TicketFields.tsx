// The ticket's fields, each a control that edits one field.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { DateInput, DueChip, Icon, KeyChip, StageChip } from '../components';
import { formatDateTime, timeAgo } from '../format';
import { useNav } from '../nav';
import { isPhone } from '../phone';
import { LabelPicker, TicketPicker } from '../pickers';
import { priorityValues, type PersonName } from '../store';
import { assigneeName, priorityLabels, ticketKey, type Label, type Stage } from '../tickets';
import type { JsonObject } from '../lib';
import { parentOf, type TicketRecord } from './record';

export interface TicketFieldsProps {
  t: TicketRecord;
  stages: readonly Stage[];
  people: readonly PersonName[];
  me: number | null;
  labels: readonly Label[];
  created: readonly Label[];
  canCreateLabel: boolean;
  createLabel: (name: string) => Promise<Label>;
  children: readonly TicketRecord[] | null;
  programId: number | null;
  edit: (change: JsonObject, display?: JsonObject) => Promise<boolean>;
}

function Field({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="kv">
      <span class="kv-k">{label}</span>
      <div class="kv-v">{children}</div>
    </div>
  );
}

function StageField({ t, stages, edit }: Pick<TicketFieldsProps, 't' | 'stages' | 'edit'>) {
  const label = isPhone ? 'Move to' : 'Stage';
  return (
    <Field label={label}>
      {stages.length === 0 ? (
        <StageChip category={t.stage_category ?? ''} name={t.stage_name} />
      ) : (
        <select
          aria-label={label}
          class={`stage-select cat-${t.stage_category}`}
          value={String(t.stage)}
          onChange={(e) => void edit({ stage: Number(e.currentTarget.value) })}
        >
          {stages.map((stage) => (
            <option key={stage.id} value={String(stage.id)}>
              {stage.name}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

function PriorityField({ t, edit }: Pick<TicketFieldsProps, 't' | 'edit'>) {
  const priority = t.priority ?? null;
  return (
    <Field label="Priority">
      <select
        aria-label="Priority"
        value={priority === null ? '' : String(priority)}
        onChange={(e) => void edit({ priority: Number(e.currentTarget.value) })}
      >
        {priority === null && <option value="">None</option>}
        {priorityValues.map((p) => (
          <option key={p} value={String(p)}>
            P{p} · {priorityLabels[p]}
          </option>
        ))}
      </select>
    </Field>
  );
}

function AssigneeField({ t, people, me, edit }: Pick<TicketFieldsProps, 't' | 'people' | 'me' | 'edit'>) {
  const assignee = t.assignee ?? null;
  const offered =
    assignee === null || people.some((p) => p.id === assignee)
      ? people
      : [...people, { id: assignee, name: assigneeName(t) ?? `Person ${assignee}` }];
  return (
    <Field label="Assignee">
      <select
        aria-label="Assignee"
        value={assignee === null ? '' : String(assignee)}
        onChange={(e) => {
          const value = e.currentTarget.value;
          void edit({ assignee: value === '' ? null : Number(value) });
        }}
      >
        <option value="">Unassigned</option>
        {offered.map((person) => (
          <option key={person.id} value={String(person.id)}>
            {person.name}
          </option>
        ))}
      </select>
      {me !== null && assignee !== me && (
        <button type="button" class="btn-mini" onClick={() => void edit({ assignee: me })}>
          Take it
        </button>
      )}
    </Field>
  );
}

function DueField({ t, edit }: Pick<TicketFieldsProps, 't' | 'edit'>) {
  return (
    <Field label="Due">
      <DateInput aria-label="Due" value={t.due_date ?? ''} onChange={(e) => void edit({ due_date: e.currentTarget.value })} />
      {t.due_date && (
        <button type="button" class="icon-btn" title="Remove the due date" onClick={() => void edit({ due_date: null })}>
          <Icon name="x" size={13} />
        </button>
      )}
      <DueChip t={t} />
    </Field>
  );
}

type LabelsFieldProps = Pick<TicketFieldsProps, 't' | 'labels' | 'created' | 'canCreateLabel' | 'createLabel' | 'edit'>;

function LabelsField(props: LabelsFieldProps) {
  const { t, edit } = props;
  const ids = t.labels ?? [];
  return (
    <Field label="Labels">
      <LabelPicker
        offered={props.labels}
        chips={t.labels_detail ?? []}
        known={props.created}
        onAdd={(id) => {
          if (!ids.includes(id)) void edit({ labels: [...ids, id] });
        }}
        onRemove={(id) => void edit({ labels: ids.filter((other) => other !== id) })}
        canCreate={props.canCreateLabel}
        onCreate={props.createLabel}
      />
    </Field>
  );
}

function ParentField({ t, children, edit }: Pick<TicketFieldsProps, 't' | 'children' | 'edit'>) {
  const { openTicket } = useNav();
  const [picking, setPicking] = useState(false);
  const parent = parentOf(t);
  const detail = t.parent_detail;
  return (
    <Field label="Part of">
      {parent === null ? (
        <span class="faint">None</span>
      ) : (
        <button type="button" class="link ellipsis" onClick={() => openTicket(parent)}>
          {ticketKey(detail ?? { id: parent })} {detail?.title}
        </button>
      )}
      {!picking && (
        <button type="button" class="btn-mini" onClick={() => setPicking(true)}>
          {parent === null ? 'Set parent' : 'Change'}
        </button>
      )}
      {parent !== null && (
        <button
          type="button"
          class="icon-btn"
          title="Take it out of its parent"
          onClick={() => void edit({ parent: null }, { parent_detail: null })}
        >
          <Icon name="x" size={13} />
        </button>
      )}
      {picking && (
        <div
          class="parent-edit parent-pick"
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            e.stopPropagation();
            setPicking(false);
          }}
        >
          <TicketPicker
            inline
            exclude={[t.id, ...(children ?? []).map((child) => child.id)]}
            placeholder="The parent: a key (CAP-478) or part of its title"
            onPick={(picked) => {
              setPicking(false);
              const detail = { id: picked.id, key: picked.key, title: picked.title };
              void edit({ parent: picked.id }, { parent_detail: detail });
            }}
          />
        </div>
      )}
    </Field>
  );
}

function SubTickets({ t, children, programId }: Pick<TicketFieldsProps, 't' | 'children' | 'programId'>) {
  const { newTicket, openTicket } = useNav();
  const total = t.children_total ?? 0;
  const project = t.context?.project?.id ?? t.task_project_id ?? undefined;
  const addChild = () =>
    newTicket({
      program: programId ?? undefined,
      project,
      parent: { id: t.id, key: t.key, title: t.title },
    });
  return (
    <>
      <Field label="Sub-tickets">
        <span>{total > 0 ? `${t.children_done ?? 0} of ${total} done` : 'None'}</span>
        <button type="button" class="btn-mini" onClick={addChild}>
          + Add sub-ticket
        </button>
      </Field>
      {total > 0 && (
        <div class="child-list">
          {children === null ? (
            <span class="spinner" />
          ) : (
            children.map((child) => (
              <button key={child.id} type="button" class="child-row" onClick={() => openTicket(child.id)}>
                <KeyChip t={child} />
                <span class="ellipsis">{child.title}</span>
                <StageChip category={child.stage_category ?? ''} name={child.stage_name} />
              </button>
            ))
          )}
        </div>
      )}
    </>
  );
}

function TimeField({ label, at }: { label: string; at: string | null | undefined }) {
  if (!at) return null;
  return (
    <Field label={label}>
      <span title={formatDateTime(at)}>{timeAgo(at)}</span>
    </Field>
  );
}

export function TicketFields(props: TicketFieldsProps) {
  const { t } = props;
  return (
    <div class="kv-grid">
      <StageField {...props} />
      <PriorityField {...props} />
      <AssigneeField {...props} />
      <DueField {...props} />
      <LabelsField {...props} />
      <ParentField {...props} />
      <SubTickets {...props} />
      <TimeField label="Created" at={t.created_at} />
      <TimeField label="Updated" at={t.updated_at} />
      <TimeField label="Started" at={t.started_at} />
      <TimeField label="Finished" at={t.completed_at} />
    </div>
  );
}
