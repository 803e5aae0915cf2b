// Stage categories and priorities with their labels.
import type { Ticket } from './types';

export const stageCategories = ['in_progress', 'review', 'blocked', 'todo', 'backlog', 'on_hold', 'done'] as const;
export type StageCategory = (typeof stageCategories)[number];

/** Every category but done, in board order. */
export const openCategories: readonly StageCategory[] = stageCategories.filter((c) => c !== 'done');

export const categoryLabels: Readonly<Record<StageCategory, string>> = {
  in_progress: 'In progress',
  review: 'In review',
  blocked: 'Blocked',
  todo: 'To do',
  backlog: 'Backlog',
  on_hold: 'On hold',
  done: 'Done',
};

export const priorityLabels: Readonly<Record<number, string>> = { 1: 'Urgent', 2: 'High', 3: 'Normal', 4: 'Low' };

export function isStageCategory(value: unknown): value is StageCategory {
  return stageCategories.includes(value as StageCategory);
}

/** Tickets per category; a ticket of any other category is not counted. */
export function categoryCounts(tickets: readonly Ticket[]): Record<StageCategory, number> {
  const counts = Object.fromEntries(stageCategories.map((c) => [c, 0])) as Record<StageCategory, number>;
  for (const t of tickets) if (isStageCategory(t.stage_category)) counts[t.stage_category] += 1;
  return counts;
}
