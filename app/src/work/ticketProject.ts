// The project a ticket belongs to, from its context when it carries one.
import type { Ticket } from '../tickets';

export interface TicketProject {
  id: number | null;
  name: string | null;
}

export function ticketProject(t: Ticket): TicketProject {
  const context = t.context as { project?: { id?: unknown; name?: unknown } | null } | undefined;
  const id = context?.project?.id ?? t.task_project_id;
  const name = context?.project?.name ?? t.project_name;
  return { id: typeof id === 'number' ? id : null, name: typeof name === 'string' ? name : null };
}

/** The key of a project's remembered folders: "<org>/<project id>"; none without either. */
export function codebaseKey(org: string | null | undefined, projectId: number | null): string | null {
  return org && projectId !== null ? `${org}/${projectId}` : null;
}
