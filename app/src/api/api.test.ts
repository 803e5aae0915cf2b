import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { api, type Api } from './api';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

/** A reply the member hands back unchanged. */
const reply = { from: 'the service' };
/** A paginated list reply and the list a list member makes of it. */
const page = { count: 2, next: null, results: [{ id: 1 }, { id: 2 }] };
const list = page.results;

const get = (path: string, query?: [string, string][]) => ({ cmd: 'api_get', args: query ? { path, query } : { path } });
const write = (method: string, path: string, body: unknown) => ({ cmd: 'api_write', args: { method, path, body } });
const del = (path: string) => ({ cmd: 'api_delete', args: { path } });
const gitGet = (path: string, query?: [string, string][]) => ({
  cmd: 'git_get',
  args: query ? { path: `/git/api${path}`, query } : { path: `/git/api${path}` },
});
const gitPost = (path: string, body: unknown) => ({ cmd: 'git_post', args: { path: `/git/api${path}`, body } });
const native = (cmd: string, args: Record<string, unknown> = {}) => ({ cmd, args });

type Row = [name: string, call: (a: Api) => Promise<unknown>, sent: { cmd: string; args: unknown }, answer: unknown, result: unknown];

const rows: Row[] = [
  ['settings', (a) => a.settings(), native('settings_get'), reply, reply],
  ['saveSettings', (a) => a.saveSettings({ poll_seconds: 30 }), native('settings_set', { settings: { poll_seconds: 30 } }), reply, reply],
  ['authStatus', (a) => a.authStatus(), native('auth_status'), reply, reply],
  ['chooseOrg', (a) => a.chooseOrg('acme'), native('org_choose', { org: 'acme' }), null, null],
  ['orgs', (a) => a.orgs(), native('orgs_list'), [reply], [reply]],
  ['forgetOrg', (a) => a.forgetOrg('acme'), native('org_forget', { org: 'acme' }), null, null],
  ['signIn', (a) => a.signIn(), native('auth_sign_in'), null, null],
  ['useKey', (a) => a.useKey('vrel_abc'), native('auth_use_key', { key: 'vrel_abc' }), null, null],
  ['signOut', (a) => a.signOut(), native('auth_sign_out'), null, null],
  ['me', (a) => a.me(), get('/api/auth/me/'), reply, reply],

  ['keys.mine', (a) => a.keys.mine(), get('/api/auth/my-api-keys/'), page, list],
  ['keys.workspace', (a) => a.keys.workspace(), get('/api/auth/api-keys/'), list, list],
  ['keys.makeMine', (a) => a.keys.makeMine({ name: 'ci' }), write('POST', '/api/auth/my-api-keys/', { name: 'ci' }), reply, reply],
  ['keys.makeWorkspace', (a) => a.keys.makeWorkspace({ name: 'ci' }), write('POST', '/api/auth/api-keys/', { name: 'ci' }), reply, reply],
  ['keys.revoke of a personal key', (a) => a.keys.revoke({ id: 4, kind: 'personal' }), del('/api/auth/my-api-keys/4/'), null, null],
  ['keys.revoke of a workspace key', (a) => a.keys.revoke({ id: 4, kind: 'workspace' }), del('/api/auth/api-keys/4/'), null, null],
  ['keys.revoke with the workspace flag', (a) => a.keys.revoke({ id: 4, kind: 'personal' }, true), del('/api/auth/api-keys/4/'), null, null],

  ['dashboard', (a) => a.dashboard(), get('/api/dashboard/'), reply, reply],
  [
    'programs without the archived ones',
    (a) => a.programs(),
    get('/api/programs/'),
    { results: [{ id: 1 }, { id: 2, archived: true }, { id: 3, archived: false }] },
    [{ id: 1 }, { id: 3, archived: false }],
  ],
  ['labels', (a) => a.labels(), get('/api/labels/'), page, list],
  ['createLabel', (a) => a.createLabel('  ux  '), write('POST', '/api/labels/', { name: 'ux' }), reply, reply],
  ['assignable', (a) => a.assignable(8), get('/api/projects/8/assignable/'), page, list],
  ['progress without a scope', (a) => a.progress(), get('/api/progress/', []), reply, reply],
  ['progress of program 0', (a) => a.progress({ program: 0, project: 0 }), get('/api/progress/', []), reply, reply],
  [
    'progress of a scope',
    (a) => a.progress({ program: 2, project: 9 }),
    get('/api/progress/', [
      ['program', '2'],
      ['project', '9'],
    ]),
    reply,
    reply,
  ],
  [
    'openTickets',
    (a) => a.openTickets(),
    get('/api/tickets/', [['category', 'in_progress,review,blocked,todo,backlog,on_hold']]),
    page,
    list,
  ],
  [
    'projectTickets',
    (a) => a.projectTickets(8, [['hide_done', '1']]),
    get('/api/tickets/', [
      ['project', '8'],
      ['hide_done', '1'],
    ]),
    page,
    list,
  ],
  [
    'doneCount of a page',
    (a) => a.doneCount(8, 3, 14),
    get('/api/tickets/', [
      ['project', '8'],
      ['stage', '3'],
      ['category', 'done'],
      ['page', '1'],
      ['page_size', '1'],
      ['done_days', '14'],
    ]),
    { count: 57, results: [{}] },
    57,
  ],
  [
    'doneCount of a list',
    (a) => a.doneCount(8, 3),
    get('/api/tickets/', [
      ['project', '8'],
      ['stage', '3'],
      ['category', 'done'],
      ['page', '1'],
      ['page_size', '1'],
    ]),
    [{}, {}, {}],
    3,
  ],
  [
    'doneCount without a count',
    (a) => a.doneCount(8, 3, null),
    get('/api/tickets/', [
      ['project', '8'],
      ['stage', '3'],
      ['category', 'done'],
      ['page', '1'],
      ['page_size', '1'],
    ]),
    {},
    0,
  ],

  ['boardPref.get', (a) => a.boardPref.get(8), get('/api/projects/8/board-pref/'), { hide_done: 1, done_days: 7 }, { hide_done: true, done_days: 7 }],
  ['boardPref.get of an empty reply', (a) => a.boardPref.get(8), get('/api/projects/8/board-pref/'), {}, { hide_done: false, done_days: null }],
  [
    'boardPref.set',
    (a) => a.boardPref.set(8, { hide_done: true, done_days: 7 }),
    write('PUT', '/api/projects/8/board-pref/', { hide_done: true, done_days: 7 }),
    reply,
    reply,
  ],

  [
    'myRecentlyDone',
    (a) => a.myRecentlyDone(),
    get('/api/tickets/', [
      ['assignee', 'me'],
      ['category', 'done'],
      ['ordering', '-updated_at'],
      ['page', '1'],
      ['page_size', '10'],
    ]),
    page,
    list,
  ],
  [
    'search sends the text unchanged',
    (a) => a.search(' Login  page '),
    get('/api/tickets/', [
      ['q', ' Login  page '],
      ['ordering', '-updated_at'],
      ['page', '1'],
      ['page_size', '20'],
    ]),
    page,
    list,
  ],
  ['ticket', (a) => a.ticket(12), get('/api/tickets/12/'), reply, reply],
  ['children', (a) => a.children(12), get('/api/tickets/', [['parent', '12']]), page, list],
  ['comments', (a) => a.comments(12), get('/api/tasks/12/comments/'), page, list],
  ['commentsPage', (a) => a.commentsPage(12, 3), get('/api/tasks/12/comments/', [['page', '3'], ['page_size', '100']]), page, page],
  ['activity', (a) => a.activity(12), get('/api/tasks/12/activity/'), page, list],
  [
    'projectStages',
    (a) => a.projectStages(8),
    get('/api/projects/8/stages/'),
    {
      workflows: [{ id: 5, board: 50 }],
      stages: [
        { id: 2, workflow: 5, position: 2 },
        { id: 1, workflow: 5, position: 1 },
      ],
    },
    {
      stages: [
        { id: 1, workflow: 5, position: 1 },
        { id: 2, workflow: 5, position: 2 },
      ],
      board: 50,
      createWorkflow: 5,
    },
  ],
  [
    'workflowStages by position, ties in reply order',
    (a) => a.workflowStages(5),
    get('/api/stages/', [['workflow', '5']]),
    [
      { id: 'b', position: 2 },
      { id: 'a', position: 1 },
      { id: 'c', position: 2 },
    ],
    [
      { id: 'a', position: 1 },
      { id: 'b', position: 2 },
      { id: 'c', position: 2 },
    ],
  ],
  ['editTicket', (a) => a.editTicket(12, { title: 'New' }), write('PATCH', '/api/tickets/12/', { title: 'New' }), reply, reply],
  ['setAgentWorkable', (a) => a.setAgentWorkable(8, false), write('PATCH', '/api/projects/8/', { agent_workable: false }), reply, reply],
  ['createProgram', (a) => a.createProgram({ name: 'Growth' }), write('POST', '/api/programs/', { name: 'Growth' }), reply, reply],
  ['editProgram', (a) => a.editProgram(2, { name: 'Growth' }), write('PATCH', '/api/programs/2/', { name: 'Growth' }), reply, reply],
  [
    'createProject with a description',
    (a) => a.createProject(2, { name: 'Web', description: 'The site' }),
    write('POST', '/api/programs/2/projects/create/', { project_name: 'Web', board_name: 'Main', project_description: 'The site' }),
    reply,
    reply,
  ],
  [
    'createProject with an empty description',
    (a) => a.createProject(2, { name: 'Web', description: '' }),
    write('POST', '/api/programs/2/projects/create/', { project_name: 'Web', board_name: 'Main' }),
    reply,
    reply,
  ],
  ['editProject', (a) => a.editProject(8, { name: 'Web' }), write('PATCH', '/api/projects/8/', { name: 'Web' }), reply, reply],
  ['tenantSettings', (a) => a.tenantSettings(), get('/api/tenant/settings/'), reply, reply],
  [
    'setTenantSettings',
    (a) => a.setTenantSettings({ agent_work: true }),
    write('PATCH', '/api/tenant/settings/', { agent_work: true }),
    reply,
    reply,
  ],

  ['savedBoards.list', (a) => a.savedBoards.list(), get('/api/saved-boards/'), page, list],
  ['savedBoards.cards', (a) => a.savedBoards.cards(6), get('/api/saved-boards/6/tickets/'), reply, reply],
  ['savedBoards.create', (a) => a.savedBoards.create({ name: 'Mine' }), write('POST', '/api/saved-boards/', { name: 'Mine' }), reply, reply],
  ['savedBoards.edit', (a) => a.savedBoards.edit(6, { name: 'Mine' }), write('PATCH', '/api/saved-boards/6/', { name: 'Mine' }), reply, reply],
  ['savedBoards.remove', (a) => a.savedBoards.remove(6), del('/api/saved-boards/6/'), null, null],

  ['chooseCodebase', (a) => a.chooseCodebase(8, '/src/web'), native('codebase_choose', { project: 8, path: '/src/web' }), reply, reply],
  ['folderRemote', (a) => a.folderRemote('/src/web'), native('folder_remote', { path: '/src/web' }), reply, reply],

  ['work.list', (a) => a.work.list(), native('work_list'), [reply], [reply]],
  ['finishRuns', (a) => a.finishRuns('acme'), native('finish_runs_get', { org: 'acme' }), [reply], [reply]],
  ['saveFinishRuns', (a) => a.saveFinishRuns('acme', [reply]), native('finish_runs_set', { org: 'acme', runs: [reply] }), null, null],
  ['work.save', (a) => a.work.save({ task_id: 12 }), native('work_save', { session: { task_id: 12 } }), [reply], [reply]],
  ['work.remove', (a) => a.work.remove(12), native('work_remove', { taskId: 12 }), [], []],
  ['work.turnsSent', (a) => a.work.turnsSent(12, 'c1'), native('work_turns_sent', { taskId: 12, conversation: 'c1' }), [], []],
  [
    'work.queue',
    (a) => a.work.queue(12, { method: 'POST', path: '/api/tasks/12/comments/', body: { body: 'Done' }, label: 'outcome comment' }),
    native('work_queue', {
      taskId: 12,
      write: { method: 'POST', path: '/api/tasks/12/comments/', body: { body: 'Done' }, label: 'outcome comment' },
    }),
    reply,
    reply,
  ],
  [
    'work.open',
    (a) => a.work.open(),
    get('/api/work/', [
      ['status', 'running,waiting'],
      ['page', '1'],
      ['page_size', '100'],
    ]),
    page,
    list,
  ],
  ['work.feed', (a) => a.work.feed([['after', '30']]), get('/api/work/feed/', [['after', '30']]), reply, reply],
  [
    'work.forTicket',
    (a) => a.work.forTicket(12),
    get('/api/work/', [
      ['task', '12'],
      ['page', '1'],
      ['page_size', '20'],
    ]),
    page,
    list,
  ],
  [
    'work.request with every option',
    (a) =>
      a.work.request(12, 'Studio', {
        agent: 'claude',
        reliance: 3,
        model: 'opus',
        effort: 'high',
        deskId: 4,
        folder: '/src',
        key: 'k1',
      }),
    write('POST', '/api/tickets/12/work/requests/', {
      desk: 'Studio',
      agent: 'claude',
      reliance: 3,
      model: 'opus',
      effort: 'high',
      desk_id: 4,
      folder: '/src',
      key: 'k1',
    }),
    reply,
    reply,
  ],
  [
    'work.request without options',
    (a) => a.work.request(12, 'Studio'),
    write('POST', '/api/tickets/12/work/requests/', { desk: 'Studio', agent: '', reliance: null, model: '', effort: '' }),
    reply,
    reply,
  ],
  [
    'work.request with a desk id of 0',
    (a) => a.work.request(12, 'Studio', { deskId: 0, folder: '', key: '' }),
    write('POST', '/api/tickets/12/work/requests/', { desk: 'Studio', agent: '', reliance: null, model: '', effort: '' }),
    reply,
    reply,
  ],
  [
    'work.request with a negative desk id',
    (a) => a.work.request(12, 'Studio', { deskId: -3 }),
    write('POST', '/api/tickets/12/work/requests/', { desk: 'Studio', agent: '', reliance: null, model: '', effort: '' }),
    reply,
    reply,
  ],
  [
    'work.request with a desk id as text',
    (a) => a.work.request(12, 'Studio', { deskId: '4' }),
    write('POST', '/api/tickets/12/work/requests/', { desk: 'Studio', agent: '', reliance: null, model: '', effort: '' }),
    reply,
    reply,
  ],
  [
    'work.cancel',
    (a) => a.work.cancel(30, '  not needed  '),
    write('PATCH', '/api/work/30/', { status: 'cancelled', summary: 'not needed' }),
    reply,
    reply,
  ],
  ['work.restart', (a) => a.work.restart(30, { desk: 'Studio' }), write('POST', '/api/work/30/restart/', { desk: 'Studio' }), reply, reply],
  ['work.requestState', (a) => a.work.requestState(12, 77), get('/api/tickets/12/work/requests/77/'), reply, reply],
  [
    'work.sayRequest without a reason',
    (a) => a.work.sayRequest(12, 77, 'started'),
    write('POST', '/api/tickets/12/work/requests/77/state/', { state: 'started' }),
    reply,
    reply,
  ],
  [
    'work.sayRequest cuts the reason to 500 characters',
    (a) => a.work.sayRequest(12, 77, 'refused', 'é'.repeat(501)),
    write('POST', '/api/tickets/12/work/requests/77/state/', { state: 'refused', reason: 'é'.repeat(500) }),
    reply,
    reply,
  ],
  ['work.messages', (a) => a.work.messages(30), get('/api/work/30/messages/'), page, list],
  ['work.putTurn', (a) => a.work.putTurn(30, 2, { role: 'agent' }), write('PUT', '/api/work/30/turns/2/', { role: 'agent' }), reply, reply],
  ['work.turns without since', (a) => a.work.turns(30), get('/api/work/30/turns/', []), page, list],
  ['work.turns since 0', (a) => a.work.turns(30, 0), get('/api/work/30/turns/', [['since', '0']]), page, list],
  ['work.sendMessage', (a) => a.work.sendMessage(30, 'go on', 'k2'), write('POST', '/api/work/30/messages/', { text: 'go on', key: 'k2' }), reply, reply],
  [
    'work.answerMessage sends the reason uncut',
    (a) => a.work.answerMessage(30, 5, 'refused', 'x'.repeat(600)),
    write('PATCH', '/api/work/30/messages/5/', { state: 'refused', reason: 'x'.repeat(600) }),
    reply,
    reply,
  ],
  [
    'work.answerMessage without a reason',
    (a) => a.work.answerMessage(30, 5, 'delivered'),
    write('PATCH', '/api/work/30/messages/5/', { state: 'delivered' }),
    reply,
    reply,
  ],

  ['openLink', (a) => a.openLink('https://brindle.fenwharf.cloud/app'), native('open_link', { url: 'https://brindle.fenwharf.cloud/app' }), null, null],

  ['desks.list', (a) => a.desks.list(), get('/api/desks/'), page, list],
  ['desks.status', (a) => a.desks.status(), native('desk_status'), reply, reply],
  ['desks.announce', (a) => a.desks.announce(), native('desk_announce'), reply, reply],
  ['desks.setFolders', (a) => a.desks.setFolders([{ path: '/src' }]), native('desk_set_folders', { folders: [{ path: '/src' }] }), null, null],
  ['desks.idle', (a) => a.desks.idle(), native('idle_status'), reply, reply],

  ['autopilot.next', (a) => a.autopilot.next(4), write('POST', '/api/work/next/', { desk_id: 4 }), reply, reply],
  ['autopilot.release', (a) => a.autopilot.release(9, 'owner back'), write('POST', '/api/work/claims/9/release/', { reason: 'owner back' }), reply, reply],
  ['autopilot.boards', (a) => a.autopilot.boards(), get('/api/saved-boards/'), page, list],

  ['folderCheckouts', (a) => a.folderCheckouts('/src'), native('folder_checkouts', { path: '/src' }), ['/src/web'], ['/src/web']],

  ['ai.start', (a) => a.ai.start('groom', [1, 2]), native('ai_start', { body: { kind: 'groom', target_ids: [1, 2] } }), reply, reply],
  ['ai.job', (a) => a.ai.job(31), native('ai_get', { path: '/api/ai/jobs/31/' }), reply, reply],
  ['ai.usage', (a) => a.ai.usage(), native('ai_get', { path: '/api/ai/usage/' }), reply, reply],

  ['proposals.list', (a) => a.proposals.list(), get('/api/proposals/', [['status', 'proposed']]), page, page],
  [
    'proposals.list of a ticket',
    (a) => a.proposals.list(12),
    get('/api/proposals/', [
      ['status', 'proposed'],
      ['task', '12'],
    ]),
    page,
    page,
  ],
  ['proposals.count', (a) => a.proposals.count(), get('/api/proposals/count/', [['status', 'proposed']]), { count: 4 }, 4],
  ['proposals.count of an odd reply', (a) => a.proposals.count(), get('/api/proposals/count/', [['status', 'proposed']]), null, 0],
  ['proposals.accept with edits', (a) => a.proposals.accept(3, { title: 'T' }), write('POST', '/api/proposals/3/accept/', { edits: { title: 'T' } }), reply, reply],
  ['proposals.accept without edits', (a) => a.proposals.accept(3, {}), write('POST', '/api/proposals/3/accept/', {}), reply, reply],
  ['proposals.drop with a reason', (a) => a.proposals.drop(3, 'wrong'), write('POST', '/api/proposals/3/drop/', { reason: 'wrong' }), reply, reply],
  ['proposals.drop without a reason', (a) => a.proposals.drop(3, ''), write('POST', '/api/proposals/3/drop/', {}), reply, reply],
  ['proposals.revert', (a) => a.proposals.revert(3), write('POST', '/api/proposals/3/revert/', {}), reply, reply],
  [
    'proposals.link with a code reference',
    (a) => a.proposals.link(12, 40, { kind: 'commit', sha: 'abc' }, 'same bug'),
    write('POST', '/api/proposals/', {
      task: 12,
      kind: 'relates_to',
      payload: { target: 40, code_ref: { kind: 'commit', sha: 'abc' } },
      rationale: 'same bug',
    }),
    reply,
    reply,
  ],
  [
    'proposals.link without one',
    (a) => a.proposals.link(12, 40, null, ''),
    write('POST', '/api/proposals/', { task: 12, kind: 'relates_to', payload: { target: 40 } }),
    reply,
    reply,
  ],
  [
    'proposals.comment',
    (a) => a.proposals.comment(12, 'Looks done', 'checked'),
    write('POST', '/api/proposals/', { task: 12, kind: 'comment', payload: { body: 'Looks done' }, rationale: 'checked' }),
    reply,
    reply,
  ],

  ['code.projectRepos', (a) => a.code.projectRepos(8), get('/api/projects/8/repositories/'), page, list],
  ['code.allRepos', (a) => a.code.allRepos(), get('/api/repositories/'), page, list],
  [
    'code.link',
    (a) => a.code.link(8, 'acme/web', { default_branch: 'main', is_primary: true }),
    write('POST', '/api/projects/8/repositories/', { repo: 'acme/web', default_branch: 'main', is_primary: true }),
    reply,
    reply,
  ],
  ['code.link without extra fields', (a) => a.code.link(8, 'acme/web'), write('POST', '/api/projects/8/repositories/', { repo: 'acme/web' }), reply, reply],
  ['code.unlink', (a) => a.code.unlink(8, 2), del('/api/projects/8/repositories/2/'), null, null],
  ['code.ticket', (a) => a.code.ticket(12), get('/api/tickets/12/code/'), reply, reply],

  ['git.repos', (a) => a.git.repos(), gitGet('/repos'), { repos: [reply] }, [reply]],
  ['git.repos of a null reply', (a) => a.git.repos(), gitGet('/repos'), null, []],
  ['git.branches', (a) => a.git.branches('acme/web'), gitGet('/repos/acme/web/branches'), { branches: ['main'] }, ['main']],
  ['git.branches without the member', (a) => a.git.branches('acme/web'), gitGet('/repos/acme/web/branches'), {}, []],
  ['git.tree with a path', (a) => a.git.tree('acme/web', 'main', 'src'), gitGet('/repos/acme/web/tree', [['ref', 'main'], ['path', 'src']]), { entries: [reply] }, [reply]],
  ['git.tree with an empty path', (a) => a.git.tree('acme/web', 'main'), gitGet('/repos/acme/web/tree', [['ref', 'main']]), {}, []],
  ['git.blob', (a) => a.git.blob('acme/web', 'main', 'README.md'), gitGet('/repos/acme/web/blob', [['ref', 'main'], ['path', 'README.md']]), { content: '# Web' }, '# Web'],
  ['git.blob without content', (a) => a.git.blob('acme/web', 'main', 'README.md'), gitGet('/repos/acme/web/blob', [['ref', 'main'], ['path', 'README.md']]), null, ''],
  ['git.commits', (a) => a.git.commits('acme/web', 'main'), gitGet('/repos/acme/web/commits', [['ref', 'main'], ['limit', '20']]), { commits: [reply] }, [reply]],
  ['git.commits with a limit', (a) => a.git.commits('acme/web', 'dev', 5), gitGet('/repos/acme/web/commits', [['ref', 'dev'], ['limit', '5']]), {}, []],
  ['git.commit', (a) => a.git.commit('acme/web', 'abc123'), gitGet('/repos/acme/web/commits/abc123'), reply, reply],
  ['git.compare', (a) => a.git.compare('acme/web', 'main', 'abc-12'), gitGet('/repos/acme/web/compare', [['base', 'main'], ['head', 'abc-12']]), reply, reply],
  ['git.pulls', (a) => a.git.pulls('acme/web'), gitGet('/repos/acme/web/pulls', []), { pulls: [reply] }, [reply]],
  ['git.pulls by status', (a) => a.git.pulls('acme/web', 'open'), gitGet('/repos/acme/web/pulls', [['status', 'open']]), {}, []],
  ['git.pull', (a) => a.git.pull('acme/web', 7), gitGet('/repos/acme/web/pulls/7'), reply, reply],
  [
    'git.createRepo',
    (a) => a.git.createRepo('acme', 'web', '  The site  '),
    gitPost('/orgs/acme/repos', { name: 'web', init_readme: true, description: 'The site' }),
    reply,
    reply,
  ],
  ['git.createRepo with a blank description', (a) => a.git.createRepo('acme', 'web', '   '), gitPost('/orgs/acme/repos', { name: 'web', init_readme: true }), reply, reply],
  ['git.createBranch', (a) => a.git.createBranch('acme/web', 'abc-12', 'main'), gitPost('/repos/acme/web/branches', { name: 'abc-12', from: 'main' }), reply, reply],

  ['createTicket', (a) => a.createTicket({ title: 'New' }), write('POST', '/api/tickets/', { title: 'New' }), reply, reply],
  ['addComment', (a) => a.addComment(12, 'Done?'), write('POST', '/api/tasks/12/comments/', { body: 'Done?' }), reply, reply],
  ['changes without arguments', (a) => a.changes(), get('/api/changes/', []), reply, reply],
  ['changes after 0 with a limit of 0', (a) => a.changes(0, 0), get('/api/changes/', [['after', '0']]), reply, reply],
  ['changes after a cursor', (a) => a.changes(90, 25), get('/api/changes/', [['after', '90'], ['limit', '25']]), reply, reply],
  ['changesBefore', (a) => a.changesBefore(90), get('/api/changes/', [['before', '90'], ['limit', '50']]), reply, reply],

  ['yeslane.status', (a) => a.yeslane.status(), native('yeslane_status'), reply, reply],
  ['yeslane.enrol', (a) => a.yeslane.enrol('Studio', '  ABCD-1234 '), native('yeslane_enrol', { name: 'Studio', enrolCode: 'ABCD-1234' }), reply, reply],
  ['yeslane.enrol with a code of blanks', (a) => a.yeslane.enrol('Studio', '   '), native('yeslane_enrol', { name: 'Studio', enrolCode: null }), reply, reply],
  ['yeslane.enrol without a code', (a) => a.yeslane.enrol('Studio'), native('yeslane_enrol', { name: 'Studio', enrolCode: null }), reply, reply],
  ['yeslane.revoke', (a) => a.yeslane.revoke(), native('yeslane_revoke'), reply, reply],
  ['yeslane.inbox', (a) => a.yeslane.inbox(), native('yeslane_inbox'), reply, reply],
  ['yeslane.feed', (a) => a.yeslane.feed(0), native('yeslane_feed', { after: 0 }), reply, reply],
  ['yeslane.request', (a) => a.yeslane.request('req-1'), native('yeslane_request', { id: 'req-1' }), reply, reply],
  [
    'yeslane.decide',
    (a) => a.yeslane.decide('req-1', 'approve', '', true, 'sha256:ab12'),
    native('yeslane_decide', { id: 'req-1', choice: 'approve', comment: '', confirmed: true, content_hash: 'sha256:ab12' }),
    reply,
    reply,
  ],
];

describe('api', () => {
  it.each(rows)('%s', async (_name, call, sent, answer, result) => {
    shell.answer(sent.cmd, () => answer);
    await expect(call(api)).resolves.toEqual(result);
    expect(shell.calls).toEqual([sent]);
  });

  it('passes a failure on unchanged', async () => {
    const failure = { kind: 'http', status: 409, message: 'conflict', detail: { detail: 'Key taken.' } };
    shell.answer('api_write', () => {
      throw failure;
    });
    await expect(api.createTicket({ title: 'New' })).rejects.toBe(failure);
  });

  it('reads a board preference that cannot be read as the default', async () => {
    shell.answer('api_get', () => {
      throw { kind: 'http', status: 404, message: 'not found' };
    });
    await expect(api.boardPref.get(8)).resolves.toEqual({ hide_done: false, done_days: null });
  });

  it('reads a list reply that is neither a list nor a page as an empty list', async () => {
    shell.answer('api_get', () => ({ detail: 'odd' }));
    await expect(api.labels()).resolves.toEqual([]);
  });
});
