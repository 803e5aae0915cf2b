// The palette's actions: built afresh from where the person is, then filtered by the typed text.
import { errorText } from '../errors';
import type { View } from '../nav';
import type { Store } from '../store';
import { selectedTicketsText as selectedText, type SuggestValue } from '../suggest';
import { matchScore, ticketKey, type Program, type Project, type Ticket } from '../tickets';
import { isLive, sessionOfTicket, workAsked, type WorkSession, type WorkValue } from '../work';
import { projectIdOf } from './ticketFields';

export interface PaletteAction {
  id: string;
  label: string;
  icon: string;
  /** The shortcut, only shown: "Ctrl+Shift+W". */
  keys?: string;
  run: () => void;
}

export interface ActionContext {
  view: View;
  /** The focus ticket when it is known: among the open tickets or those of the project on screen. */
  focusTicket: Ticket | null;
  /** The focus ticket's id, known or not. */
  focusId: number | null;
  projectById: Store['projectById'];
  go: (view: View) => void;
  /** Whether the signed-in person manages projects. */
  manager: boolean;
  requestLink: (project: { id: number; name: string }) => void;
  /** The suggestion queue's part: without it, no AI or accept rows. */
  suggestions?: SuggestionContext;
  /** The work provider's part: without it, no run rows. */
  work?: WorkContext;
}

export interface WorkContext {
  provider: Pick<WorkValue, 'sessionFor' | 'startWork' | 'retry' | 'openTranscript' | 'focusTkh' | 'turnOn'>;
  /** The sessions as the palette shows them. */
  sessions: readonly WorkSession[];
  setBanner: Store['setBanner'];
}

export interface SuggestionContext {
  queue: Pick<SuggestValue, 'selection' | 'requestGroom' | 'requestDuplicates' | 'forTicket' | 'states' | 'acceptAll'>;
  programs: readonly Program[];
}

/** The project the code actions are about, and whether the view shows it. */
export interface CodeScope {
  project: Project;
  onView: boolean;
}

/** The known focus ticket's project, when the store knows it. */
function focusProject({ focusTicket, projectById }: ActionContext): Project | undefined {
  const projectId = focusTicket ? projectIdOf(focusTicket) : null;
  return projectId === null ? undefined : projectById.get(projectId)?.project;
}

/** The project of a project view, else the focus ticket's project; each only when the store knows it. */
export function codeScope(context: ActionContext): CodeScope | null {
  const { view, projectById } = context;
  const ofView = view.kind === 'project' ? projectById.get(view.projectId) : undefined;
  if (ofView) return { project: ofView.project, onView: true };
  const ofTicket = focusProject(context);
  return ofTicket ? { project: ofTicket, onView: false } : null;
}

/** The scope a duplicates search covers: the project of a project view, else the program of a program view. */
function duplicatesScope(view: View, projectById: Store['projectById'], programs: readonly Program[]) {
  if (view.kind === 'project') {
    const project = projectById.get(view.projectId)?.project;
    return project ? { scope: 'project' as const, id: project.id, name: project.name } : null;
  }
  if (view.kind !== 'program') return null;
  const program = programs.find((p) => p.id === view.programId);
  return program ? { scope: 'program' as const, id: program.id, name: program.name } : null;
}

function queueActions({ view, focusTicket, focusId, projectById }: ActionContext, context: SuggestionContext): PaletteAction[] {
  const { queue, programs } = context;
  const actions: PaletteAction[] = [];
  const selection = view.kind === 'project' && view.mode === 'list' ? queue.selection : [];
  if (selection.length > 0) {
    actions.push({
      id: 'groom-selection',
      label: `Groom ${selectedText(selection.length)} with AI`,
      icon: 'sparkle',
      keys: 'Ctrl+Shift+G',
      run: () => queue.requestGroom(selection, selectedText(selection.length)),
    });
  }
  const key = focusId === null ? '' : ticketKey(focusTicket ?? { id: focusId });
  if (focusId !== null) {
    actions.push({
      id: 'groom',
      label: `Groom ${key} with AI`,
      icon: 'sparkle',
      keys: selection.length > 0 ? undefined : 'Ctrl+Shift+G',
      run: () => queue.requestGroom([focusId], key),
    });
  }
  const scope = duplicatesScope(view, projectById, programs);
  if (scope) {
    actions.push({
      id: 'duplicates',
      label: `Find duplicates in ${scope.name}`,
      icon: 'sparkle',
      keys: 'Ctrl+Shift+D',
      run: () => queue.requestDuplicates(scope.scope, scope.id, scope.name),
    });
  }
  const pending = focusId === null ? [] : queue.forTicket(focusId).filter((p) => queue.states[p.id] === undefined);
  if (pending.length > 0) {
    actions.push({
      id: 'accept-all',
      label: `Accept all suggestions on ${key} (${pending.length})`,
      icon: 'check',
      run: () => void queue.acceptAll(pending, key),
    });
  }
  return actions;
}

function workActions(context: ActionContext, { provider, sessions, setBanner }: WorkContext): PaletteAction[] {
  const { view, focusTicket, focusId, projectById, manager } = context;
  const actions: PaletteAction[] = [];
  const session = focusId === null ? undefined : sessionOfTicket(sessions, focusId);
  if (focusId !== null) {
    const key = ticketKey(focusTicket ?? { id: focusId });
    if (!(session && isLive(session)) && focusProject(context)?.agent_workable !== false) {
      actions.push({
        id: 'work',
        label: `Work ${key}`,
        icon: 'play',
        keys: 'Ctrl+Shift+W',
        run: () => void workAsked(provider, focusTicket, focusId, setBanner),
      });
    }
    if (session?.conversation) {
      actions.push({
        id: 'transcript',
        label: `Open transcript of ${key}`,
        icon: 'transcript',
        keys: 'Ctrl+Shift+T',
        run: () => provider.openTranscript(focusId),
      });
    }
  }
  const live = session && isLive(session) ? session : sessions.find(isLive);
  if (live) {
    actions.push({
      id: 'tkh',
      label: `Bring TKH forward (${live.key})`,
      icon: 'open',
      keys: 'O',
      run: () => void provider.focusTkh(live),
    });
  }
  const shown = view.kind === 'project' ? projectById.get(view.projectId)?.project : undefined;
  if (shown && manager && shown.agent_workable !== true) {
    actions.push({
      id: 'turn-on',
      label: `Open ${shown.name} to agent work`,
      icon: 'bolt',
      run: () => void provider.turnOn(shown.id).catch((failure: unknown) => setBanner(errorText(failure))),
    });
  }
  return actions;
}

export function suggestionActions(context: ActionContext): PaletteAction[] {
  const { go, suggestions } = context;
  return [
    ...(suggestions ? queueActions(context, suggestions) : []),
    {
      id: 'go-suggestions',
      label: 'Go to Suggestions',
      icon: 'sparkle',
      keys: 'Ctrl+4',
      run: () => go({ kind: 'suggestions' }),
    },
  ];
}

export function codeActions(
  scope: CodeScope | null,
  { go, manager, requestLink }: Pick<ActionContext, 'go' | 'manager' | 'requestLink'>,
): PaletteAction[] {
  if (!scope) return [];
  const { project, onView } = scope;
  const goCode: PaletteAction = {
    id: 'go-code',
    label: onView ? 'Go to Code' : `Go to Code in ${project.name}`,
    icon: 'code',
    keys: onView ? 'C' : undefined,
    run: () => go({ kind: 'project', projectId: project.id, mode: 'code' }),
  };
  if (!onView || !manager) return [goCode];
  const linkRepo: PaletteAction = {
    id: 'link-repo',
    label: `Link a repository to ${project.name}`,
    icon: 'link',
    run: () => requestLink({ id: project.id, name: project.name }),
  };
  return [goCode, linkRepo];
}

/** Every action whose condition holds, in list order. */
export function paletteActions(context: ActionContext): PaletteAction[] {
  const { go, work } = context;
  return [
    ...(work ? workActions(context, work) : []),
    { id: 'go-work', label: 'Go to Work', icon: 'play', keys: 'Ctrl+3', run: () => go({ kind: 'work' }) },
    ...suggestionActions(context),
    ...codeActions(codeScope(context), context),
  ];
}

/** With a text, the actions whose label scores for it, best first, equal scores in list order. */
export function filterActions(actions: readonly PaletteAction[], text: string): PaletteAction[] {
  if (text === '') return [...actions];
  return actions
    .map((action) => ({ action, score: matchScore(action.label, text) }))
    .filter(({ score }) => score > 0)
    .sort((a, b) => b.score - a.score)
    .map(({ action }) => action);
}
