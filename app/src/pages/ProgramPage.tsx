// One program: its projects as cards with their open work.
import { useState } from 'preact/hooks';
import { CategoryBar, EmptyState, Icon, ProgressBar, SpinnerRow } from '../components';
import { ProgramDialog, ProjectDialog } from '../dialogs';
import { numberOf } from '../lib';
import { useNav } from '../nav';
import { useStore } from '../store';
import { FindDuplicatesButton } from '../suggest';
import { canManage, progressOf, type Project, type Ticket } from '../tickets';
import { TicketRow, useRowProps } from './TicketRow';

const moving = new Set(['in_progress', 'review', 'blocked']);

function byPosition(a: Project, b: Project): number {
  return (numberOf(a.position) ?? 0) - (numberOf(b.position) ?? 0) || a.name.localeCompare(b.name);
}

function ProjectCard({ project, open, done }: { project: Project; open: readonly Ticket[]; done: number | undefined }) {
  const rowOf = useRowProps();
  const nav = useNav();
  const progress = progressOf(open.length, done);
  const inMotion = open.filter((t) => moving.has(t.stage_category ?? '')).slice(0, 3);
  const show = (mode: 'board' | 'list') => nav.go({ kind: 'project', projectId: project.id, mode });
  return (
    <article class="project-card">
      <button type="button" class="row-start" onClick={() => show('board')}>
        <h3>{project.name}</h3>
        <span class="prog-nums push">
          {open.length} open{progress && ` · ${progress.done} done`}
        </span>
      </button>
      <ProgressBar p={progress} />
      <CategoryBar tickets={open} />
      {inMotion.length > 0 ? (
        <div class="rows">
          {inMotion.map((t) => (
            <TicketRow key={t.id} {...rowOf(t)} showWhere={false} />
          ))}
        </div>
      ) : (
        <div class="muted small">{open.length > 0 ? `Nothing moving; ${open.length} waiting.` : 'Nothing open.'}</div>
      )}
      <div class="project-card-foot">
        <button type="button" class="link" onClick={() => show('board')}>
          Board
        </button>
        <button type="button" class="link" onClick={() => show('list')}>
          List
        </button>
      </div>
    </article>
  );
}

export function ProgramPage({ programId }: { programId: number }) {
  const { programs, open, doneCounts, loadedAt, me } = useStore();
  const nav = useNav();
  const [dialog, setDialog] = useState<'none' | 'edit' | 'project'>('none');
  if (loadedAt === null) {
    return (
      <div class="page">
        <SpinnerRow label="Loading…" />
      </div>
    );
  }
  const program = programs.find((p) => p.id === programId);
  if (!program) {
    return (
      <div class="page">
        <EmptyState title="This program isn't there any more." icon="alert">
          It may have been archived or removed.
        </EmptyState>
      </div>
    );
  }
  const projects = (program.projects ?? []).filter((p) => !p.archived).sort(byPosition);
  const openOf = (id: number) => open.filter((t) => t.task_project_id === id);
  const programOpen = projects.flatMap((p) => openOf(p.id));
  const progress = progressOf(programOpen.length, doneCounts[`program:${program.id}`]);
  const manager = canManage(me);
  const newProject = (
    <button type="button" class="btn" onClick={() => setDialog('project')}>
      <Icon name="plus" size={14} /> New project
    </button>
  );
  const cards = projects.map((p) => ({ p, open: openOf(p.id) })).sort((a, b) => b.open.length - a.open.length);

  return (
    <div class="page program">
      <header class="page-head">
        <div class="eyebrow">{program.key} Program</div>
        <h1>{program.name}</h1>
        <div class="sub">
          {projects.length} projects · {programOpen.length} open
          {progress && ` · ${progress.done} done (${progress.pct}%)`}
        </div>
        <div class="row-end">
          <FindDuplicatesButton scope="program" id={program.id} name={program.name} />
          {manager && (
            <button type="button" class="btn" title="Rename, describe or archive this program" onClick={() => setDialog('edit')}>
              Edit
            </button>
          )}
          {manager && newProject}
          <button type="button" class="btn" onClick={() => nav.newTicket({ program: program.id })}>
            <Icon name="plus" size={14} /> New ticket
          </button>
        </div>
      </header>
      {typeof program.description === 'string' && program.description.trim() && (
        <div class="desc-block">{program.description}</div>
      )}
      <div class="wide-progress">
        <ProgressBar p={progress} />
        <CategoryBar tickets={programOpen} />
      </div>
      {projects.length === 0 ? (
        <EmptyState title="This program has no projects yet.">{manager && newProject}</EmptyState>
      ) : (
        <div class="project-grid">
          {cards.map(({ p, open: projectOpen }) => (
            <ProjectCard key={p.id} project={p} open={projectOpen} done={doneCounts[`project:${p.id}`]} />
          ))}
        </div>
      )}
      {dialog === 'edit' && <ProgramDialog program={program} onClose={() => setDialog('none')} />}
      {dialog === 'project' && <ProjectDialog programId={program.id} project={null} onClose={() => setDialog('none')} />}
    </div>
  );
}
