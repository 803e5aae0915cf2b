// Saved boards: what a board's scope covers, and the checks on its fields.
import { charCount } from '../lib';
import type { Program } from '../tickets';

/** Program and project ids; both empty is the whole organisation. */
export interface Scope {
  programs: number[];
  projects: number[];
}

const ascending = (a: number, b: number) => a - b;

const projectIds = (program: Program) => (program.projects ?? []).map((project) => project.id);

/** A selection as a scope: whole programs by their id, the other chosen projects one by one. */
export function scopeFromSelection(programs: readonly Program[], selection: Scope): Scope {
  const chosen = new Set(selection.programs);
  const picked = new Set(selection.projects);
  const whole = programs.filter((program) => chosen.has(program.id));
  const partial = programs.filter((program) => !chosen.has(program.id));
  return {
    programs: whole.map((program) => program.id).sort(ascending),
    projects: partial.flatMap(projectIds).filter((id) => picked.has(id)).sort(ascending),
  };
}

/** The scope as a selection of what still exists; a whole program selects all its projects. */
export function selectionFromScope(programs: readonly Program[], scope: Scope): Scope {
  const whole = programs.filter((program) => scope.programs.includes(program.id));
  const existing = new Set(programs.flatMap(projectIds));
  const named = scope.projects.filter((id) => existing.has(id));
  return {
    programs: whole.map((program) => program.id),
    projects: [...new Set([...whole.flatMap(projectIds), ...named])],
  };
}

export function isWholeOrgScope(scope: Scope): boolean {
  return scope.programs.length === 0 && scope.projects.length === 0;
}

/** One line saying what a scope covers. */
export function scopeText(programs: readonly Program[], scope: Scope): string {
  if (isWholeOrgScope(scope)) return 'Every program and project';
  const parts = programs
    .filter((program) => !program.archived)
    .map((program) => {
      const key = program.key || program.name;
      if (scope.programs.includes(program.id)) return `${key} (whole program)`;
      const names = (program.projects ?? []).filter((p) => scope.projects.includes(p.id)).map((p) => p.name);
      return names.length > 0 ? `${key}: ${names.join(', ')}` : '';
    })
    .filter(Boolean);
  return parts.length > 0 ? parts.join('; ') : 'Nothing in this organisation any more';
}

export const boardNameLimit = 100;

/** Why a board cannot have that name; undefined when it can. */
export function boardNameError(name: string, namesInUse: readonly string[]): string | undefined {
  const trimmed = name.trim();
  const length = charCount(trimmed);
  if (length === 0) return 'A board needs a name.';
  if (length > boardNameLimit) return `At most ${boardNameLimit} characters; got ${length}.`;
  if (namesInUse.includes(trimmed)) return `You already have a board named ${trimmed}.`;
  return undefined;
}

export interface BoardFieldErrors {
  name?: string;
  columns?: string;
  layout?: string;
  scope?: string;
  other?: string;
}

const fieldNames = ['name', 'columns', 'layout', 'scope'] as const;

function fieldText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return value.map(String).join(' ');
  return undefined;
}

/** The service's refusal of a board, by the field of the dialog it concerns. */
export function boardFieldErrors(detail: unknown): BoardFieldErrors {
  if (typeof detail === 'string') return { other: detail };
  if (typeof detail !== 'object' || detail === null || Array.isArray(detail)) return {};
  const members = detail as Record<string, unknown>;
  const errors: BoardFieldErrors = {};
  for (const field of fieldNames) {
    const text = fieldText(members[field]);
    if (text !== undefined) errors[field] = text;
  }
  const other = fieldText(members.detail);
  if (other !== undefined) errors.other = other;
  return errors;
}
