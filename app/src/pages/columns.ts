// A saved board's columns: the service's layout as this page reads it and the custom-column edits.
import { charCount } from '../lib';
import type { Ticket } from '../tickets';

export const boardCategoryOrder = ['backlog', 'on_hold', 'todo', 'in_progress', 'blocked', 'review', 'done'] as const;
export const maxColumns = 30;
export const maxColumnName = 60;

export interface BoardStage {
  id: number;
  name: string;
  category: string;
  position: number;
  workflow: number;
  project: number | null;
}

export interface LayoutColumn {
  id: string;
  name: string;
  kind: string;
  category?: string | null;
  categories: string[];
  stages: number[];
  done: boolean;
  count?: number;
  tickets: Ticket[];
}

export interface BoardCards {
  columns: LayoutColumn[];
  stages: BoardStage[];
  hidden?: number;
  total?: number;
  limit?: number;
  hide_done?: boolean;
  done_days?: number | null;
  layout?: string;
}

export interface CustomColumn {
  id: string;
  name: string;
  stages: number[];
  categories: string[];
}

const isListOf = <T,>(value: unknown, kind: 'number' | 'string'): value is T[] =>
  Array.isArray(value) && value.every((v) => typeof v === kind);

function isCustomColumn(value: unknown): value is CustomColumn {
  const c = value as Partial<Record<keyof CustomColumn, unknown>> | null;
  return (
    typeof c === 'object' &&
    c !== null &&
    typeof c.id === 'string' &&
    typeof c.name === 'string' &&
    isListOf<number>(c.stages, 'number') &&
    isListOf<string>(c.categories, 'string')
  );
}

/** The board's own columns when it holds a well-formed, non-empty list of them. */
export function savedColumns(value: unknown): CustomColumn[] | null {
  return Array.isArray(value) && value.length > 0 && value.every(isCustomColumn) ? value : null;
}

export const layouts = [
  { id: 'by_stage', label: 'By stage', hint: 'One column for each stage, in order. Stages with the same name and category share a column.' },
  { id: 'by_category', label: 'By category', hint: 'Seven columns: Backlog, On Hold, To Do, In Progress, Blocked, Review, Done.' },
  { id: 'custom', label: 'Custom', hint: 'Your own columns. Put stages in them, or take a whole category.' },
] as const;

const categoryRank = (category: string) => {
  const at = boardCategoryOrder.indexOf(category as (typeof boardCategoryOrder)[number]);
  return at < 0 ? boardCategoryOrder.length : at;
};

/** The stage of the column that fits the ticket's workflow best, or none. */
export function dropStage(column: LayoutColumn, ticket: Ticket, stages: readonly BoardStage[]): BoardStage | null {
  const workflow = ticket.stage_workflow_id;
  const fits = (s: BoardStage) =>
    typeof workflow === 'number' ? s.workflow === workflow : s.project === ticket.task_project_id;
  const candidates = stages
    .filter((s) => column.stages.includes(s.id) && fits(s))
    .sort((a, b) => categoryRank(a.category) - categoryRank(b.category) || a.position - b.position || a.id - b.id);
  return candidates[0] ?? null;
}

export function noStageText(projectName: string | null | undefined, column: Pick<LayoutColumn, 'name'>): string {
  return `${projectName || 'That project'} has no stage in ${column.name}`;
}

export function newColumnId(columns: readonly { id: string }[]): string {
  let n = columns.length + 1;
  while (columns.some((c) => c.id === `c${n}`)) n += 1;
  return `c${n}`;
}

export function customFromLayout(layout: readonly LayoutColumn[]): CustomColumn[] {
  const made: CustomColumn[] = [];
  for (const c of layout) {
    if (c.kind === 'unmapped') continue;
    const id = c.kind === 'custom' ? c.id : newColumnId(made);
    if (c.kind === 'category') made.push({ id, name: c.name, stages: [], categories: c.category ? [c.category] : [] });
    else made.push({ id, name: c.name, stages: [...c.stages], categories: [...c.categories] });
  }
  return made;
}

const nameKey = (name: string) => name.trim().toLowerCase();

export function nextColumnName(columns: readonly CustomColumn[]): string {
  const taken = new Set(columns.map((c) => nameKey(c.name)));
  let n = columns.length + 1;
  while (taken.has(`column ${n}`)) n += 1;
  return `Column ${n}`;
}

export const addColumn = (columns: readonly CustomColumn[], name: string): CustomColumn[] => [
  ...columns,
  { id: newColumnId(columns), name, stages: [], categories: [] },
];

export const renameColumn = (columns: readonly CustomColumn[], id: string, name: string): CustomColumn[] =>
  columns.map((c) => (c.id === id ? { ...c, name } : c));

export function moveColumn(columns: readonly CustomColumn[], id: string, step: -1 | 1): CustomColumn[] {
  const at = columns.findIndex((c) => c.id === id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= columns.length) return [...columns];
  const moved = [...columns];
  [moved[at], moved[to]] = [moved[to], moved[at]];
  return moved;
}

export const isEmptyColumn = (c: CustomColumn) => c.stages.length === 0 && c.categories.length === 0;

export const removeColumn = (columns: readonly CustomColumn[], id: string): CustomColumn[] =>
  columns.filter((c) => c.id !== id || !isEmptyColumn(c));

export const unassignStage = (columns: readonly CustomColumn[], stage: number): CustomColumn[] =>
  columns.map((c) => ({ ...c, stages: c.stages.filter((s) => s !== stage) }));

export const assignStage = (columns: readonly CustomColumn[], stage: number, id: string): CustomColumn[] =>
  unassignStage(columns, stage).map((c) => (c.id === id ? { ...c, stages: [...c.stages, stage] } : c));

/** A category is in at most one column; ticking it where it already is turns it off. */
export function toggleCategory(columns: readonly CustomColumn[], id: string, category: string): CustomColumn[] {
  const had = columns.find((c) => c.id === id)?.categories.includes(category) ?? false;
  const without = columns.map((c) => ({ ...c, categories: c.categories.filter((k) => k !== category) }));
  if (had) return without;
  return without.map((c) =>
    c.id === id ? { ...c, categories: [...c.categories, category].sort((a, b) => categoryRank(a) - categoryRank(b)) } : c,
  );
}

export function columnsError(columns: readonly CustomColumn[]): string | null {
  if (columns.length > maxColumns) return `At most ${maxColumns} columns.`;
  const seen = new Set<string>();
  for (const c of columns) {
    const name = c.name.trim();
    if (name === '') return 'Every column needs a name.';
    if (charCount(name) > maxColumnName) return `A column name is at most ${maxColumnName} characters.`;
    if (seen.has(nameKey(name))) return `Two columns are named ${name}.`;
    seen.add(nameKey(name));
  }
  return null;
}

export function layoutBody(layout: string, columns: readonly CustomColumn[]) {
  if (layout !== 'custom') return { layout };
  return { layout, columns: columns.map((c) => ({ ...c, name: c.name.trim() })) };
}

/** The ticket, now in the given stage, first in the given column and in no other. */
export function moveCard(cards: BoardCards, ticket: Ticket, columnId: string, stage: BoardStage): BoardCards {
  const moved = { ...ticket, stage: stage.id, stage_name: stage.name, stage_category: stage.category };
  return {
    ...cards,
    columns: cards.columns.map((c) => {
      const rest = c.tickets.filter((t) => t.id !== ticket.id);
      return { ...c, tickets: c.id === columnId ? [moved, ...rest] : rest };
    }),
  };
}
