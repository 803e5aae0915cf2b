// What the sidebar counts and lists of the store's data.
import { numberOf } from '../lib';
import { programIdOf, type Store } from '../store';
import type { Project, Ticket } from '../tickets';

export interface SidebarCounts {
  byProject: Map<number, number>;
  byProgram: Map<number, number>;
  mine: number;
}

function increment(counts: Map<number, number>, id: number): void {
  counts.set(id, (counts.get(id) ?? 0) + 1);
}

/** Open tickets per project, per program (through projectById) and assigned to the person. */
export function sidebarCounts(
  open: readonly Ticket[],
  meId: number | null,
  projectById: Store['projectById'],
): SidebarCounts {
  const counts: SidebarCounts = { byProject: new Map(), byProgram: new Map(), mine: 0 };
  for (const ticket of open) {
    const project = numberOf(ticket.task_project_id);
    if (project !== null) {
      increment(counts.byProject, project);
    }
    const program = programIdOf(ticket, projectById);
    if (program !== undefined) increment(counts.byProgram, program);
    if (meId !== null && numberOf(ticket.assignee) === meId) counts.mine++;
  }
  return counts;
}

/** A program's projects as its group lists them: archived ones left out, by position, then name. */
export function listedProjects(projects: readonly Project[] | undefined): Project[] {
  const position = (project: Project) => (typeof project.position === 'number' ? project.position : 0);
  return (projects ?? [])
    .filter((project) => !project.archived)
    .sort((a, b) => position(a) - position(b) || a.name.localeCompare(b.name));
}
