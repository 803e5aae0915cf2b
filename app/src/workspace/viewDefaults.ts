// What a new ticket starts from when the person opens the dialog without saying.
import type { NewTicketDefaults, View } from '../nav';
import type { Store } from '../store';

export function viewDefaults(view: View, projectById: Store['projectById']): NewTicketDefaults {
  switch (view.kind) {
    case 'project': {
      const program = projectById.get(view.projectId)?.program.id;
      return program === undefined ? { project: view.projectId } : { project: view.projectId, program };
    }
    case 'program':
      return { program: view.programId };
    default:
      return {};
  }
}
