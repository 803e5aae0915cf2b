// One project as a board, a list or its code.
import { useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { EmptyState, ErrorNote, Icon, Kbd, SpinnerRow } from '../components';
import { ProjectCodeTab } from '../code';
import { ProjectDialog } from '../dialogs';
import { isTypingTarget } from '../lib';
import { useNav, type ProjectMode } from '../nav';
import { isPhone } from '../phone';
import { defaultBoardPref, useStore } from '../store';
import { FindDuplicatesButton, useSuggest } from '../suggest';
import { canManage, type Ticket } from '../tickets';
import { DoneControls } from './BoardCard';
import { isDone, labelIdsOf } from './fields';
import { emptyFilter, filterActive, filterTickets } from './filter';
import { PhoneStageBoard } from './PhoneStageBoard';
import { ProjectFilterBar } from './ProjectFilterBar';
import { StageBoard } from './StageBoard';
import { TicketTable } from './TicketTable';

const modes: { mode: ProjectMode; label: string; key: string }[] = [
  { mode: 'board', label: 'Board', key: 'B' },
  { mode: 'list', label: 'List', key: 'L' },
  { mode: 'code', label: 'Code', key: 'C' },
];

/** Ctrl+A belongs to the list unless the person types, a dialog is open or the panel has focus. */
function listTakesSelectAll(event: KeyboardEvent): boolean {
  if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.key.toLowerCase() !== 'a') return false;
  if (isTypingTarget(event.target) || document.querySelector('.modal-scrim')) return false;
  return !(event.target instanceof Element && event.target.closest('.tpanel'));
}

function listEmptyText(filtering: boolean, showingDone: boolean): string {
  if (filtering) return 'No ticket matches the filter.';
  return showingDone ? 'This project has no tickets.' : 'Nothing open in this project.';
}

function SelectionBar({ ids }: { ids: readonly number[] }) {
  const { requestGroom, setSelection } = useSuggest();
  const what = `${ids.length} selected ticket${ids.length === 1 ? '' : 's'}`;
  return (
    <div class="select-bar">
      <strong>{ids.length} selected</strong>
      <button
        type="button"
        class="btn-mini"
        title="Groom the selected tickets with our model (Ctrl+Shift+G)"
        onClick={() => requestGroom(ids, what)}
      >
        <Icon name="sparkle" size={13} /> Groom with AI{' '}
      </button>
      <button type="button" class="btn-mini" onClick={() => setSelection([])}>
        Clear <Kbd>Esc</Kbd>
      </button>
      <span class="muted small">Space selects a row · Ctrl+A selects every ticket shown</span>
    </div>
  );
}

export function ProjectPage({ projectId, mode, focus }: { projectId: number; mode: ProjectMode; focus?: number }) {
  const store = useStore();
  const nav = useNav();
  const { selection, setSelection } = useSuggest();
  const [filter, setFilter] = useState(emptyFilter);
  const [showDone, setShowDone] = useState(false);
  const [editing, setEditing] = useState(false);

  // Before the paint: the reads start at once rather than a frame later.
  useLayoutEffect(() => {
    store.showProject(projectId);
    setFilter(emptyFilter);
    setSelection([]);
  }, [projectId]);
  useEffect(() => {
    if (mode !== 'list') setSelection([]);
  }, [mode]);

  const board = store.project?.id === projectId ? store.project : null;
  const all = board?.tickets ?? [];
  const shown = useMemo(() => filterTickets(all, filter), [all, filter]);
  const pref = board?.pref ?? defaultBoardPref;
  const showingDone = showDone && !pref.hide_done;
  const doneListed = showingDone || filter.stage !== '';
  const listed = useMemo(() => (doneListed ? shown : shown.filter((t) => !isDone(t))), [shown, doneListed]);
  const labels = useMemo(() => {
    const carried = new Set(all.flatMap(labelIdsOf));
    return store.labels.filter((l) => carried.has(l.id)).sort((a, b) => a.name.localeCompare(b.name));
  }, [all, store.labels]);
  const openCount = useMemo(() => all.filter((t) => !isDone(t)).length, [all]);

  useEffect(() => {
    if (mode !== 'list') return;
    const onKey = (event: KeyboardEvent) => {
      if (!listTakesSelectAll(event)) return;
      event.preventDefault();
      setSelection(listed.map((t) => t.id));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [mode, listed]);

  const entry = store.projectById.get(projectId);
  if (!entry) {
    return (
      <div class="page">
        {store.loadedAt === null ? (
          <SpinnerRow label="Loading…" />
        ) : (
          <EmptyState title="This project isn't there any more." icon="alert">
            It may have been archived or moved.
          </EmptyState>
        )}
      </div>
    );
  }
  const { project, program } = entry;
  const stripTotal = Object.values(board?.stripCounts ?? {}).reduce((a, b) => a + b, 0);
  const setPref = (next: typeof pref) => void store.setBoardPref(projectId, next);
  const reload = () => {
    store.showProject(null);
    store.showProject(projectId);
  };

  return (
    <div class={`page project-page mode-${mode}`}>
      <header class="page-head">
        <div class="crumbs">
          <button type="button" onClick={() => nav.go({ kind: 'program', programId: program.id })}>
            {program.key} {program.name}
          </button>
        </div>
        <h1>{project.name}</h1>
        <div class="sub">
          {!board || board.loading
            ? 'Loading…'
            : pref.hide_done
              ? `${openCount} open · ${stripTotal} done (hidden)`
              : `${openCount} open · ${all.length - openCount} done`}
        </div>
        <div class="row-end">
          <div class="tabs">
            {modes.map((m) => (
              <button
                key={m.mode}
                type="button"
                class={m.mode === mode ? 'on' : ''}
                title={`${m.label} (${m.key})`}
                onClick={() => nav.go({ kind: 'project', projectId, mode: m.mode })}
              >
                {m.label}
              </button>
            ))}
          </div>
          <FindDuplicatesButton scope="project" id={projectId} name={project.name} />
          {canManage(store.me) && (
            <button type="button" class="btn" title="Rename, describe or archive this project" onClick={() => setEditing(true)}>
              Edit
            </button>
          )}
          <button type="button" class="btn" onClick={() => nav.newTicket({ program: program.id, project: projectId })}>
            <Icon name="plus" size={14} /> New ticket
          </button>
        </div>
        {typeof project.description === 'string' && project.description.trim() && (
          <div class="desc-block">{project.description}</div>
        )}
      </header>
      {mode === 'code' ? (
        <ProjectCodeTab projectId={projectId} projectName={project.name} />
      ) : (
        <>
          <div class="filter-row">
            <ProjectFilterBar f={filter} setF={setFilter} stages={board?.stages ?? []} labels={labels} />
            <DoneControls pref={pref} onChange={setPref} busy={!board || board.loading} />
            {mode === 'list' && (
              <label class="check">
                <input
                  type="checkbox"
                  checked={showingDone}
                  disabled={pref.hide_done}
                  onChange={(event) => setShowDone(event.currentTarget.checked)}
                />{' '}
                Show done
              </label>
            )}
            {filterActive(filter) && (
              <span class="muted small">
                {shown.length} of {all.length}
              </span>
            )}
          </div>
          {mode === 'list' && selection.length > 0 && <SelectionBar ids={selection} />}
          <ProjectBody
            mode={mode}
            board={board}
            all={all}
            shown={shown}
            listed={listed}
            focus={focus}
            programId={program.id}
            projectId={projectId}
            filtering={filterActive(filter)}
            showingDone={showingDone}
            onRetry={reload}
            onShowDone={() => setPref({ ...pref, hide_done: false })}
          />
        </>
      )}
      {editing && <ProjectDialog programId={program.id} project={project} onClose={() => setEditing(false)} />}
    </div>
  );
}

interface BodyProps {
  mode: ProjectMode;
  board: ReturnType<typeof useStore>['project'];
  all: readonly Ticket[];
  shown: readonly Ticket[];
  listed: readonly Ticket[];
  focus?: number;
  programId: number;
  projectId: number;
  filtering: boolean;
  showingDone: boolean;
  onRetry: () => void;
  onShowDone: () => void;
}

function ProjectBody({ mode, board, all, shown, listed, focus, programId, projectId, filtering, showingDone, onRetry, onShowDone }: BodyProps) {
  const { selection, setSelection } = useSuggest();
  if (board?.error) return <ErrorNote text={board.error} onRetry={onRetry} />;
  if (!board || board.loading) return <SpinnerRow label="Loading the project…" />;
  if (board.stages.length === 0) {
    return (
      <EmptyState title="This project has no board yet.">
        Its tickets have nowhere to go until a board with stages is set up.
      </EmptyState>
    );
  }
  if (mode === 'board') {
    const Board = isPhone ? PhoneStageBoard : StageBoard;
    return (
      <Board
        stages={board.stages}
        tickets={shown}
        all={all}
        focus={focus}
        programId={programId}
        projectId={projectId}
        hideDone={board.pref.hide_done}
        stripCounts={board.stripCounts}
        onShowDone={onShowDone}
      />
    );
  }
  if (listed.length === 0) return <EmptyState title={listEmptyText(filtering, showingDone)} />;
  return <TicketTable tickets={listed} selection={selection} onSelection={setSelection} />;
}
