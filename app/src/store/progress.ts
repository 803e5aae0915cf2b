// Done counts by project and program, from the service's progress answer.
import { isIdRecord, numberOf, objectOf } from '../lib';

interface ProgressProject {
  id: number;
  program: number;
  counts?: { done?: number } | null;
}

/** "project:<id>" and "program:<id>" to their done tickets; a program sums its projects. */
export function doneCountsOf(progress: unknown): Record<string, number> {
  const projects = objectOf(progress)?.projects;
  const counts: Record<string, number> = {};
  if (!Array.isArray(projects)) return counts;
  for (const project of projects.filter(isIdRecord) as unknown as ProgressProject[]) {
    const done = numberOf(objectOf(project.counts)?.done) ?? 0;
    counts[`project:${project.id}`] = done;
    counts[`program:${project.program}`] = (counts[`program:${project.program}`] ?? 0) + done;
  }
  return counts;
}
