// A new project in a program, made with its first board, or an edit of one.
import { api } from '../api';
import { useNav } from '../nav';
import { useStore } from '../store';
import type { Project } from '../tickets';
import { NamedDialog } from './NamedDialog';
import { changedFields, type NamedFields } from './namedThing';

interface ProjectDialogProps {
  programId: number;
  project: Project | null;
  onClose: () => void;
}

function headingOf(project: Project | null, programName: string | undefined): string {
  if (project) return `Edit ${project.name}`;
  return programName ? `New project in ${programName}` : 'New project';
}

export function ProjectDialog({ programId, project, onClose }: ProjectDialogProps) {
  const store = useStore();
  const { go } = useNav();
  const programName = store.programs.find((p) => p.id === programId)?.name;

  const create = async (form: NamedFields) => {
    const reply = (await api.createProject(programId, {
      name: form.name.trim(),
      description: form.description.trim(),
    })) as { project_id: number };
    await store.refresh();
    onClose();
    go({ kind: 'project', projectId: reply.project_id, mode: 'board' });
  };
  const edit = async (stored: Project, form: NamedFields) => {
    const changes = changedFields(stored, form);
    if (Object.keys(changes).length > 0) {
      await api.editProject(stored.id, changes);
      await store.refresh();
    }
    onClose();
    if (changes.archived === true) go({ kind: 'program', programId });
  };

  return (
    <NamedDialog
      heading={headingOf(project, programName)}
      placeholder="Onboarding"
      editing={project !== null}
      start={{
        name: project?.name ?? '',
        description: typeof project?.description === 'string' ? project.description : '',
        archived: project?.archived === true,
      }}
      archivedNote="An archived project leaves the sidebar and the lists. Its tickets are kept."
      saveText={project ? 'Save' : 'Create project'}
      failureText={project ? 'The project was not changed. ' : 'The project was not created. '}
      save={(form) => (project ? edit(project, form) : create(form))}
      onClose={onClose}
    >
      {() => !project && <p class="muted">It starts with a board: Backlog, In Progress, Review, Done.</p>}
    </NamedDialog>
  );
}
