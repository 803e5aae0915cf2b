// The page's one object of service and native calls. Each member fixes the command, path,
// query pairs and body of its call and at most reshapes the reply; errors pass through unchanged.
import { invoke } from '../bridge';
import { firstChars, numberOf, recordsOf, resultsOf, type JsonObject } from '../lib';
import { openCategories, orderStages, type Program, type Project, type Ticket } from '../tickets';
import type { QueryPair } from './commands';
import type { BoardPref, Session, Settings, WriteRequest } from './records';

type Id = number;
type Body = JsonObject;

/** A value counts as set unless it is absent, null, 0, false or an empty text. */
function isSet(value: unknown): boolean {
  return value !== undefined && value !== null && value !== 0 && value !== false && value !== '';
}

function pair(name: string, value: string | number): QueryPair {
  return [name, String(value)];
}

/** The pair when its value is given at all. */
function pairIfGiven(name: string, value: string | number | undefined): QueryPair[] {
  return value === undefined ? [] : [pair(name, value)];
}

/** The pair when its value is set. */
function pairIfSet(name: string, value: string | number | null | undefined): QueryPair[] {
  return isSet(value) ? [pair(name, value as string | number)] : [];
}

/** The member when its value is set. */
function memberIfSet(name: string, value: unknown): Body {
  return isSet(value) ? { [name]: value } : {};
}

function memberOf(reply: unknown, name: string): unknown {
  return (reply as Record<string, unknown> | null)?.[name];
}

function countOf(reply: unknown): number {
  const count = memberOf(reply, 'count');
  return typeof count === 'number' ? count : 0;
}

/** A git read's list member; a reply without it reads as an empty list. */
function listIn(reply: unknown, name: string): unknown[] {
  const list = memberOf(reply, name);
  return Array.isArray(list) ? list : [];
}

function apiGet(path: string, query?: QueryPair[]) {
  return invoke('api_get', { path, query });
}

function apiList<T = JsonObject>(path: string, query?: QueryPair[]): Promise<T[]> {
  return apiGet(path, query).then((reply) => resultsOf<T>(reply));
}

/** A list of the service's records: what is no object with an id is left out. */
function apiRecords<T = JsonObject>(path: string, query?: QueryPair[]): Promise<T[]> {
  return apiGet(path, query).then((reply) => recordsOf<T>(reply));
}

/** A program with only the projects that are records. */
function withProjectRecords(program: Program): Program {
  return program.projects === undefined ? program : { ...program, projects: recordsOf<Project>(program.projects) };
}

function apiWrite(method: 'POST' | 'PATCH' | 'PUT', path: string, body: Body) {
  return invoke('api_write', { method, path, body });
}

function apiDelete(path: string) {
  return invoke('api_delete', { path });
}

function gitGet(path: string, query?: QueryPair[]) {
  return invoke('git_get', { path: `/git/api${path}`, query });
}

function gitPost(path: string, body: Body) {
  return invoke('git_post', { path: `/git/api${path}`, body });
}

function deployGet(path: string) {
  return invoke('deploy_get', { path: `/deploy/api${path}` });
}

function repoPath(repo: string): string {
  return `/repos/${repo}`;
}

/** Comments read per page where every one is wanted. */
const commentPageSize = 100;

const ticketList = (query: QueryPair[]) => apiRecords<Ticket>('/api/tickets/', query);

export interface WorkRequestOptions {
  agent?: string;
  reliance?: number | null;
  model?: string;
  effort?: string;
  deskId?: unknown;
  folder?: string;
  key?: string;
}

export const api = {
  settings: () => invoke('settings_get'),
  saveSettings: (settings: Settings) => invoke('settings_set', { settings }),
  authStatus: () => invoke('auth_status'),
  chooseOrg: (org: string) => invoke('org_choose', { org }),
  orgs: () => invoke('orgs_list'),
  forgetOrg: (org: string) => invoke('org_forget', { org }),
  signIn: () => invoke('auth_sign_in'),
  useKey: (key: string) => invoke('auth_use_key', { key }),
  signOut: () => invoke('auth_sign_out'),
  me: () => apiGet('/api/auth/me/'),

  keys: {
    mine: () => apiList('/api/auth/my-api-keys/'),
    workspace: () => apiList('/api/auth/api-keys/'),
    makeMine: (body: Body) => apiWrite('POST', '/api/auth/my-api-keys/', body),
    makeWorkspace: (body: Body) => apiWrite('POST', '/api/auth/api-keys/', body),
    revoke: (key: { id: Id; kind?: string }, workspace?: boolean) =>
      apiDelete(
        isSet(workspace) || key.kind === 'workspace' ? `/api/auth/api-keys/${key.id}/` : `/api/auth/my-api-keys/${key.id}/`,
      ),
  },

  dashboard: () => apiGet('/api/dashboard/'),
  programs: () =>
    apiRecords<Program>('/api/programs/').then((list) => list.filter((p) => !isSet(p.archived)).map(withProjectRecords)),
  labels: () => apiRecords('/api/labels/'),
  createLabel: (name: string) => apiWrite('POST', '/api/labels/', { name: name.trim() }),
  assignable: (project: Id) => apiRecords(`/api/projects/${project}/assignable/`),
  progress: (scope?: { program?: Id | null; project?: Id | null }) =>
    apiGet('/api/progress/', [...pairIfSet('program', scope?.program), ...pairIfSet('project', scope?.project)]),
  openTickets: () => ticketList([pair('category', openCategories.join(','))]),
  projectTickets: (project: Id, extra: QueryPair[] = []) => ticketList([pair('project', project), ...extra]),
  doneCount: (project: Id, stage: Id, days?: number | null) =>
    apiGet('/api/tickets/', [
      pair('project', project),
      pair('stage', stage),
      pair('category', 'done'),
      pair('page', 1),
      pair('page_size', 1),
      ...pairIfSet('done_days', days),
    ]).then((reply) => (Array.isArray(reply) ? reply.length : countOf(reply))),

  boardPref: {
    get: async (project: Id): Promise<BoardPref> => {
      try {
        const reply = (await apiGet(`/api/projects/${project}/board-pref/`)) as Partial<BoardPref> | null;
        return { hide_done: isSet(reply?.hide_done), done_days: numberOf(reply?.done_days) };
      } catch {
        return { hide_done: false, done_days: null };
      }
    },
    set: (project: Id, preference: Body) => apiWrite('PUT', `/api/projects/${project}/board-pref/`, preference),
  },

  myRecentlyDone: () =>
    ticketList([
      pair('assignee', 'me'),
      pair('category', 'done'),
      pair('ordering', '-updated_at'),
      pair('page', 1),
      pair('page_size', 10),
    ]),
  search: (text: string) =>
    ticketList([pair('q', text), pair('ordering', '-updated_at'), pair('page', 1), pair('page_size', 20)]),
  ticket: (ticket: Id) => apiGet(`/api/tickets/${ticket}/`) as Promise<Ticket>,
  children: (ticket: Id) => ticketList([pair('parent', ticket)]),
  comments: (ticket: Id) => apiList(`/api/tasks/${ticket}/comments/`),
  commentsPage: (ticket: Id, page: number) =>
    apiGet(`/api/tasks/${ticket}/comments/`, [pair('page', page), pair('page_size', commentPageSize)]),
  activity: (ticket: Id) => apiList(`/api/tasks/${ticket}/activity/`),
  projectStages: (project: Id) =>
    apiGet(`/api/projects/${project}/stages/`).then(orderStages),
  workflowStages: (workflow: Id) =>
    apiList<{ position: number }>('/api/stages/', [pair('workflow', workflow)]).then((stages) =>
      [...stages].sort((a, b) => a.position - b.position),
    ),
  editTicket: (ticket: Id, fields: Body) => apiWrite('PATCH', `/api/tickets/${ticket}/`, fields),
  setAgentWorkable: (project: Id, flag: boolean) =>
    apiWrite('PATCH', `/api/projects/${project}/`, { agent_workable: flag }),
  createProgram: (fields: Body) => apiWrite('POST', '/api/programs/', fields),
  editProgram: (program: Id, fields: Body) => apiWrite('PATCH', `/api/programs/${program}/`, fields),
  createProject: (program: Id, { name, description }: { name: string; description?: string }) =>
    apiWrite('POST', `/api/programs/${program}/projects/create/`, {
      project_name: name,
      board_name: 'Main',
      ...memberIfSet('project_description', description),
    }),
  editProject: (project: Id, fields: Body) => apiWrite('PATCH', `/api/projects/${project}/`, fields),
  tenantSettings: () => apiGet('/api/tenant/settings/'),
  setTenantSettings: (body: Body) => apiWrite('PATCH', '/api/tenant/settings/', body),

  savedBoards: {
    list: () => apiRecords('/api/saved-boards/'),
    cards: (board: Id) => apiGet(`/api/saved-boards/${board}/tickets/`),
    create: (fields: Body) => apiWrite('POST', '/api/saved-boards/', fields),
    edit: (board: Id, fields: Body) => apiWrite('PATCH', `/api/saved-boards/${board}/`, fields),
    remove: (board: Id) => apiDelete(`/api/saved-boards/${board}/`),
  },

  finishRuns: (org: string) => invoke('finish_runs_get', { org }),
  saveFinishRuns: (org: string, runs: unknown[]) => invoke('finish_runs_set', { org, runs }),

  chooseCodebase: (project: Id, path: string) => invoke('codebase_choose', { project, path }),
  folderRemote: (path: string) => invoke('folder_remote', { path }),

  work: {
    list: () => invoke('work_list'),
    /** Saves the session with the writes it brings, in one record. */
    save: (session: Session, writes: WriteRequest[] = []) => invoke('work_save', writes.length > 0 ? { session, writes } : { session }),
    flush: () => invoke('work_flush'),
    remove: (ticket: Id) => invoke('work_remove', { taskId: ticket }),
    /** The conversation's record holds all its turns: they are owed no more. */
    turnsSent: (ticket: Id, conversation: string) => invoke('work_turns_sent', { taskId: ticket, conversation }),
    queue: (ticket: Id, write: WriteRequest) => invoke('work_queue', { taskId: ticket, write }),
    open: () => apiList('/api/work/', [pair('status', 'running,waiting'), pair('page', 1), pair('page_size', 100)]),
    feed: (query: QueryPair[]) => apiGet('/api/work/feed/', query),
    forTicket: (ticket: Id) => apiList('/api/work/', [pair('task', ticket), pair('page', 1), pair('page_size', 20)]),
    request: (ticket: Id, desk: string, options: WorkRequestOptions = {}) =>
      apiWrite('POST', `/api/tickets/${ticket}/work/requests/`, {
        desk,
        agent: options.agent ?? '',
        reliance: options.reliance ?? null,
        model: options.model ?? '',
        effort: options.effort ?? '',
        ...(typeof options.deskId === 'number' && options.deskId > 0 ? { desk_id: options.deskId } : {}),
        ...memberIfSet('folder', options.folder),
        ...memberIfSet('key', options.key),
      }),
    cancel: (work: Id, summary: string) =>
      apiWrite('PATCH', `/api/work/${work}/`, { status: 'cancelled', summary: summary.trim() }),
    restart: (work: Id, body: Body) => apiWrite('POST', `/api/work/${work}/restart/`, body),
    requestState: (ticket: Id, request: Id) => apiGet(`/api/tickets/${ticket}/work/requests/${request}/`),
    sayRequest: (ticket: Id, request: Id, state: string, reason = '') =>
      apiWrite(
        'POST',
        `/api/tickets/${ticket}/work/requests/${request}/state/`,
        reason === '' ? { state } : { state, reason: firstChars(reason, 500) },
      ),
    messages: (work: Id) => apiList(`/api/work/${work}/messages/`),
    putTurn: (work: Id, turnNumber: number, turn: Body) => apiWrite('PUT', `/api/work/${work}/turns/${turnNumber}/`, turn),
    turns: (work: Id, since?: number) => apiList(`/api/work/${work}/turns/`, pairIfGiven('since', since)),
    sendMessage: (work: Id, text: string, key: string) => apiWrite('POST', `/api/work/${work}/messages/`, { text, key }),
    answerMessage: (work: Id, message: Id, state: string, reason = '') =>
      apiWrite('PATCH', `/api/work/${work}/messages/${message}/`, reason === '' ? { state } : { state, reason }),
  },

  openLink: (url: string) => invoke('open_link', { url }),

  desks: {
    list: () => apiList('/api/desks/'),
    status: () => invoke('desk_status'),
    announce: () => invoke('desk_announce'),
    setFolders: (folders: unknown[]) => invoke('desk_set_folders', { folders }),
    idle: () => invoke('idle_status'),
  },

  autopilot: {
    next: (desk: Id) => apiWrite('POST', '/api/work/next/', { desk_id: desk }),
    release: (claim: Id, reason: string) => apiWrite('POST', `/api/work/claims/${claim}/release/`, { reason }),
    boards: () => apiList('/api/saved-boards/'),
  },

  folderCheckouts: (path: string) => invoke('folder_checkouts', { path }),
  tkhRecentProjects: () => invoke('tkh_recent_projects'),

  ai: {
    start: (kind: 'groom' | 'duplicates', targetIds: unknown[]) =>
      invoke('ai_start', { body: { kind, target_ids: targetIds } }),
    job: (job: Id | string) => invoke('ai_get', { path: `/api/ai/jobs/${job}/` }),
    usage: () => invoke('ai_get', { path: '/api/ai/usage/' }),
  },

  proposals: {
    /** The reply as sent: a reply that holds no list is the reader's to tell. */
    list: (ticket?: Id | null): Promise<unknown> => apiGet('/api/proposals/', [pair('status', 'proposed'), ...pairIfSet('task', ticket)]),
    count: () => apiGet('/api/proposals/count/', [pair('status', 'proposed')]).then(countOf),
    accept: (proposal: Id, edits?: Body | null) =>
      apiWrite('POST', `/api/proposals/${proposal}/accept/`, edits && Object.keys(edits).length > 0 ? { edits } : {}),
    drop: (proposal: Id, reason?: string | null) =>
      apiWrite('POST', `/api/proposals/${proposal}/drop/`, memberIfSet('reason', reason)),
    revert: (proposal: Id) => apiWrite('POST', `/api/proposals/${proposal}/revert/`, {}),
    link: (ticket: Id, target: unknown, codeRef?: unknown, rationale?: string | null) =>
      apiWrite('POST', '/api/proposals/', {
        task: ticket,
        kind: 'relates_to',
        payload: isSet(codeRef) ? { target, code_ref: codeRef } : { target },
        ...memberIfSet('rationale', rationale),
      }),
    comment: (ticket: Id, text: string, rationale?: string | null) =>
      apiWrite('POST', '/api/proposals/', {
        task: ticket,
        kind: 'comment',
        payload: { body: text },
        ...memberIfSet('rationale', rationale),
      }),
  },

  code: {
    projectRepos: (project: Id) => apiList(`/api/projects/${project}/repositories/`),
    allRepos: () => apiList('/api/repositories/'),
    link: (project: Id, repo: string, extra: Body = {}) =>
      apiWrite('POST', `/api/projects/${project}/repositories/`, { repo, ...extra }),
    unlink: (project: Id, link: Id) => apiDelete(`/api/projects/${project}/repositories/${link}/`),
    ticket: (ticket: Id) => apiGet(`/api/tickets/${ticket}/code/`),
  },

  git: {
    repos: () => gitGet('/repos').then((reply) => listIn(reply, 'repos')),
    branches: (repo: string) =>
      gitGet(`${repoPath(repo)}/branches`).then((reply) => listIn(reply, 'branches')),
    tree: (repo: string, ref: string, path = '') =>
      gitGet(`${repoPath(repo)}/tree`, [pair('ref', ref), ...pairIfSet('path', path)]).then((reply) =>
        listIn(reply, 'entries'),
      ),
    blob: (repo: string, ref: string, path: string) =>
      gitGet(`${repoPath(repo)}/blob`, [pair('ref', ref), pair('path', path)]).then((reply) =>
        {
        const content = memberOf(reply, 'content');
        return typeof content === 'string' ? content : '';
      },
      ),
    commits: (repo: string, ref: string, limit = 20) =>
      gitGet(`${repoPath(repo)}/commits`, [pair('ref', ref), pair('limit', limit)]).then((reply) =>
        listIn(reply, 'commits'),
      ),
    commit: (repo: string, sha: string) => gitGet(`${repoPath(repo)}/commits/${sha}`),
    compare: (repo: string, base: string, head: string) =>
      gitGet(`${repoPath(repo)}/compare`, [pair('base', base), pair('head', head)]),
    pulls: (repo: string, status?: string | null) =>
      gitGet(`${repoPath(repo)}/pulls`, pairIfSet('status', status)).then((reply) =>
        listIn(reply, 'pulls'),
      ),
    pull: (repo: string, number: Id) => gitGet(`${repoPath(repo)}/pulls/${number}`),
    createRepo: (org: string, name: string, description = '') =>
      gitPost(`/orgs/${org}/repos`, { name, init_readme: true, ...memberIfSet('description', description.trim()) }),
    createBranch: (repo: string, name: string, from: string) => gitPost(`${repoPath(repo)}/branches`, { name, from }),
    createPull: (repo: string, pull: { title: string; base: string; head: string; description: string }) =>
      gitPost(`${repoPath(repo)}/pulls`, { ...pull }),
    merge: (repo: string, number: Id, strategy: 'merge' | 'fast-forward') =>
      gitPost(`${repoPath(repo)}/pulls/${number}/merge`, { strategy }),
  },

  deploy: {
    repo: (repo: string) => deployGet(`/repos/${repo}/`),
    poller: (repo: string) => deployGet(`/repos/${repo}/poller/`),
    live: (repo: string) => deployGet(`/repos/${repo}/live/`),
    job: (job: string) => deployGet(`/jobs/${encodeURIComponent(job)}/`),
    build: (id: Id) => deployGet(`/builds/${id}/`),
    startBuild: (job: string, build: { ticket: Id; commit?: string }) =>
      invoke('deploy_post', { path: `/deploy/api/jobs/${encodeURIComponent(job)}/builds/`, body: { ...build } }),
  },

  createTicket: (fields: Body) => apiWrite('POST', '/api/tickets/', fields),
  addComment: (ticket: Id, body: string) => apiWrite('POST', `/api/tasks/${ticket}/comments/`, { body }),
  changes: (after?: number, limit?: number | null) =>
    apiGet('/api/changes/', [...pairIfGiven('after', after), ...pairIfSet('limit', limit)]),
  changesBefore: (before: number, limit = 50) => apiGet('/api/changes/', [pair('before', before), pair('limit', limit)]),

  yeslane: {
    status: () => invoke('yeslane_status'),
    enrol: (name: string, code?: string | null) =>
      invoke('yeslane_enrol', { name, enrolCode: code?.trim() || null }),
    revoke: () => invoke('yeslane_revoke'),
    inbox: () => invoke('yeslane_inbox'),
    feed: (cursor: number) => invoke('yeslane_feed', { after: cursor }),
    request: (request: string) => invoke('yeslane_request', { id: request }),
    decide: (request: string, choice: string, comment: string, confirmed: boolean, contentHash: string) =>
      invoke('yeslane_decide', { id: request, choice, comment, confirmed, content_hash: contentHash }),
  },
};

export type Api = typeof api;
