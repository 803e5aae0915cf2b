// The columns of a saved board: a layout, or the person's own columns.
import { useState } from 'preact/hooks';
import { api } from '../api';
import { errorStatus, errorText, type ApiError } from '../errors';
import { Modal } from '../frame';
import type { JsonObject } from '../lib';
import { boardFieldErrors, useStore } from '../store';
import { categoryLabels, isStageCategory } from '../tickets';
import {
  addColumn,
  assignStage,
  boardCategoryOrder,
  columnsError,
  customFromLayout,
  isEmptyColumn,
  layoutBody,
  layouts,
  maxColumnName,
  maxColumns,
  moveColumn,
  nextColumnName,
  removeColumn,
  renameColumn,
  savedColumns,
  toggleCategory,
  unassignStage,
  type BoardCards,
  type BoardStage,
  type CustomColumn,
} from './columns';
import { keepWithinChars } from '../lib';

interface Props {
  board: JsonObject;
  cards: BoardCards;
  onClose: () => void;
  onSaved: () => void;
}

const labelOf = (category: string) => (isStageCategory(category) ? categoryLabels[category] : category);

function savedText(failure: unknown): string {
  const error = failure as Partial<ApiError>;
  if (error?.kind === 'http' && errorStatus(failure) === 400) {
    const fields = boardFieldErrors(error.detail);
    const first = fields.columns ?? fields.layout ?? fields.other;
    if (first) return first;
  }
  return `The columns were not saved. ${errorText(failure)}`;
}

/** Where a stage goes: the column it is in (`placedIn`) can also let it out to Unmapped. */
function StageChoice({ stage, columns, placedIn, onPick }: {
  stage: BoardStage;
  columns: readonly CustomColumn[];
  placedIn?: string;
  onPick: (value: string) => void;
}) {
  return (
    <select aria-label={`Move ${stage.name} to column`} value={placedIn ?? ''} onChange={(e) => onPick(e.currentTarget.value)}>
      {placedIn === undefined ? <option value="">Move to column…</option> : <option value="out">Take out</option>}
      {columns.map((c) => (
        <option key={c.id} value={c.id}>
          {c.name.trim() || '(unnamed)'}
        </option>
      ))}
    </select>
  );
}

export function ColumnsDialog({ board, cards, onClose, onSaved }: Props) {
  const store = useStore();
  const [layout, setLayout] = useState<string>(textLayout(board.layout) ?? textLayout(cards.layout) ?? 'by_category');
  const [columns, setColumns] = useState<CustomColumn[]>(() => savedColumns(board.columns) ?? customFromLayout(cards.columns));
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState('');
  const custom = layout === 'custom';
  const error = custom ? columnsError(columns) : null;

  const projectName = (stage: BoardStage) => {
    const found = stage.project === null ? undefined : store.projectById.get(stage.project);
    return found ? found.project.name : `project ${stage.project}`;
  };
  const stageOf = (id: number) => cards.stages.find((s) => s.id === id);
  const taken = new Set(columns.flatMap((c) => c.categories));
  const unmapped = cards.stages.filter((s) => !columns.some((c) => c.stages.includes(s.id)) && !taken.has(s.category));

  const save = async (event: Event) => {
    event.preventDefault();
    setSaving(true);
    setFailure('');
    try {
      await api.savedBoards.edit(numberOrZero(board.id), layoutBody(layout, columns));
      await store.reloadBoards();
      onSaved();
      onClose();
    } catch (failed) {
      setFailure(savedText(failed));
      setSaving(false);
    }
  };

  const chip = (s: BoardStage, placedIn?: string) => (
    <span key={s.id} class="cols-chip">
      {s.name} · {projectName(s)}
      <StageChoice
        stage={s}
        columns={columns}
        placedIn={placedIn}
        onPick={(value) => setColumns(value === 'out' ? unassignStage(columns, s.id) : assignStage(columns, s.id, value))}
      />
    </span>
  );

  return (
    <Modal title="Columns" onClose={onClose} wide>
      <form onSubmit={save}>
        <h2 class="modal-title">Columns of {String(board.name ?? '')}</h2>
        <div role="radiogroup" aria-label="Layout" class="segmented">
          {layouts.map((l) => (
            <label key={l.id}>
              <input type="radio" name="layout" checked={layout === l.id} onChange={() => setLayout(l.id)} /> {l.label}
            </label>
          ))}
        </div>
        <p class="muted small">{layouts.find((l) => l.id === layout)?.hint}</p>
        {custom && (
          <div class="cols-editor">
            {columns.length === 0 && <div class="muted">No columns yet. Everything is in Unmapped.</div>}
            {columns.map((c, i) => (
              <div key={c.id} class="cols-col">
                <input
                  aria-label="Column name"
                  placeholder="Column name"
                  value={c.name}
                  onInput={(e) => setColumns(renameColumn(columns, c.id, keepWithinChars(e.currentTarget, maxColumnName)))}
                />
                <button type="button" class="btn-mini" title="Move up" aria-label="Move up" disabled={i === 0} onClick={() => setColumns(moveColumn(columns, c.id, -1))}>
                  ↑
                </button>
                <button
                  type="button"
                  class="btn-mini"
                  title="Move down"
                  aria-label="Move down"
                  disabled={i === columns.length - 1}
                  onClick={() => setColumns(moveColumn(columns, c.id, 1))}
                >
                  ↓
                </button>
                <button
                  type="button"
                  class="btn-mini"
                  disabled={!isEmptyColumn(c)}
                  title={isEmptyColumn(c) ? 'Remove this column' : 'Take its stages out first'}
                  onClick={() => setColumns(removeColumn(columns, c.id))}
                >
                  Delete
                </button>
                {c.stages.flatMap((id) => {
                  const s = stageOf(id);
                  return s ? [chip(s, c.id)] : [];
                })}
                {isEmptyColumn(c) && <span class="muted small">Empty</span>}
                {boardCategoryOrder.map((k) => (
                  <label key={k} class="check small">
                    <input type="checkbox" checked={c.categories.includes(k)} onChange={() => setColumns(toggleCategory(columns, c.id, k))} />{' '}
                    Also every {labelOf(k)} stage
                  </label>
                ))}
              </div>
            ))}
            <button
              type="button"
              class="btn-mini"
              disabled={columns.length >= maxColumns}
              onClick={() => setColumns(addColumn(columns, nextColumnName(columns)))}
            >
              Add column
            </button>
            <div class="cols-col">
              <strong>Unmapped</strong>
              <span class="muted small">Stages that no column takes. They are on the board, last, until you place them.</span>
              {unmapped.length === 0 ? <span class="muted small">Nothing here.</span> : unmapped.map((s) => chip(s))}
            </div>
            {error && <div class="field-error">{error}</div>}
          </div>
        )}
        {failure && <div class="field-error">{failure}</div>}
        <div class="modal-actions">
          <button type="button" class="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="btn primary" disabled={saving || error !== null}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function textLayout(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined;
}

function numberOrZero(value: unknown): number {
  return typeof value === 'number' ? value : 0;
}
