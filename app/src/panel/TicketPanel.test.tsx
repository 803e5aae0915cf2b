import { act, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { CodeCtx, type CodeValue } from '../code';
import { errorText } from '../errors';
import type { JsonObject } from '../lib';
import type { Store } from '../store';
import { SuggestCtx, type Proposal, type SuggestValue } from '../suggest';
import { deferred, flush } from '../test/async';
import { suggestValue } from '../test/suggest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { webPageReply } from '../test/webPage';
import { type WorkFields, workValue } from '../test/work';
import type { Ticket } from '../tickets';
import { WorkCtx, type WorkSession } from '../work';
import { TicketPanel } from './TicketPanel';

let shell: FakeShell;
/** The service's answers to api_get by path. */
let routes: Map<string, (query: Record<string, string>) => unknown>;
let openDiff: CodeValue['openDiff'];
let pending: Proposal[];

const httpError = (status: number) => ({ kind: 'http', status, message: `HTTP ${status}` });
const zex7 = {
  id: 7,
  key: 'ZEX-7',
  title: 'Slow push',
  description: '',
  stage: 20,
  stage_name: 'To do',
  stage_category: 'todo',
  stage_workflow_id: 4,
  priority: 2,
  assignee: null,
  assignee_detail: null,
  labels: [1],
  labels_detail: [{ id: 1, name: 'bug' }],
  parent: null,
  parent_detail: null,
  children_total: 0,
  children_done: 0,
  created_at: '2026-01-01T10:00:00Z',
  updated_at: '2026-01-02T10:00:00Z',
  context: { program: { id: 3, name: 'Zephyr' }, project: { id: 31, name: 'Push' } },
};
const stages = [
  { id: 20, name: 'To do', category: 'todo', position: 1, workflow: 4 },
  { id: 21, name: 'Doing', category: 'in_progress', position: 2, workflow: 4 },
];

beforeEach(() => {
  shell = installFakeShell();
  openDiff = vi.fn();
  pending = [];
  suggest = suggestValue({ forTicket: () => pending });
  routes = new Map<string, (query: Record<string, string>) => unknown>([
    ['/api/tickets/7/', () => zex7],
    ['/api/tasks/7/comments/', () => []],
    ['/api/tasks/7/activity/', () => []],
    ['/api/stages/', () => stages],
    ['/api/tickets/', () => []],
    ['/api/tickets/7/code/', () => ({})],
  ]);
  shell.answer('api_get', ({ path, query }) => {
    const route = routes.get(path);
    if (!route) throw httpError(404);
    return route(Object.fromEntries(query ?? []));
  });
  shell.answer('api_write', ({ path, body }) => {
    if (path === '/api/tasks/7/comments/') return { id: 90, created_at: '2026-01-03T10:00:00Z', author_name: 'Ana', body: body.body };
    return { ...zex7, ...body };
  });
});

afterEach(() => vi.useRealTimers());

const requested = () => shell.calls.filter((c) => c.cmd === 'api_get').map((c) => c.args.path);
const writes = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => [c.args.path, c.args.body]);
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const heading = () => screen.getByRole('heading', { level: 2 });
const select = (name: string) => screen.getByRole('combobox', { name }) as HTMLSelectElement;

/** A store whose edits go to the service as the real store's do. */
function serviceStore(fields: Partial<Store> = {}): Store {
  return storeValue({
    edit: vi.fn((t: Ticket, patch: JsonObject) => api.editTicket(t.id, patch) as Promise<Ticket>),
    people: [{ id: 4, name: 'Ana Lind' }],
    me: { id: 4, display_name: 'Ana Lind' },
    ...fields,
  });
}

let suggest: SuggestValue;


function openPanel(store: Store = serviceStore(), work: WorkFields = {}) {
  const code: CodeValue = {
    openDiff,
    requestLink: () => {},
    linkTicket: () => {},
    version: 0,
    changed: () => {},
    allRepos: async () => [],
    reposFor: async () => [],
  };
  const ui = (
    <SuggestCtx.Provider value={suggest}>
      <CodeCtx.Provider value={code}>
        <WorkCtx.Provider value={workValue(work)}>
          <TicketPanel id={7} />
        </WorkCtx.Provider>
      </CodeCtx.Provider>
    </SuggestCtx.Provider>
  );
  return renderInWorkspace(ui, { store, selected: 7 });
}

describe('TicketPanel: opening', () => {
  it('shows the store copy at once, then the answer, and asks comments and activity only after it', async () => {
    const answer = deferred<unknown>();
    routes.set('/api/tickets/7/', () => answer.promise);
    openPanel(serviceStore({ open: [{ ...zex7, title: 'Held copy' }] }));
    expect(heading().textContent).toBe('Held copy');
    await flush();
    expect(requested()).not.toContain('/api/tasks/7/comments/');
    answer.resolve(zex7);
    await flush();
    expect(heading().textContent).toBe('Slow push');
    expect(requested()).toEqual(expect.arrayContaining(['/api/tasks/7/comments/', '/api/tasks/7/activity/']));
  });

  it('says so while it holds no copy', () => {
    routes.set('/api/tickets/7/', () => new Promise(() => {}));
    openPanel();
    expect(screen.getByText('Opening the ticket…')).toBeTruthy();
  });

  it.each<[string, unknown, string]>([
    ['404', httpError(404), "This ticket isn't there. It may have been deleted, or it belongs to another organisation."],
    ['500', httpError(500), errorText(httpError(500))],
    ['web page', webPageReply, 'Brindlewick sent an answer this app could not read.'],
  ])('shows a %s with a way to try again', async (_name, failure, text) => {
    routes.set('/api/tickets/7/', () => Promise.reject(failure));
    openPanel();
    await flush();
    expect(screen.getByRole('alert').textContent).toContain(text);
    routes.set('/api/tickets/7/', () => zex7);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(heading().textContent).toBe('Slow push');
  });

  it('never asks for the sub-tickets of a ticket without any', async () => {
    openPanel();
    await flush();
    expect(screen.getByText('Sub-tickets').nextElementSibling!.textContent).toBe('None+ Add sub-ticket');
    expect(shell.calls.some((c) => c.args.query?.some?.(([name]: string[]) => name === 'parent'))).toBe(false);
  });

  it('lists the sub-tickets when there are some', async () => {
    routes.set('/api/tickets/7/', () => ({ ...zex7, children_total: 2, children_done: 1 }));
    const child = { id: 8, key: 'ZEX-8', title: 'Part', stage_category: 'done', stage_name: 'Done' };
    routes.set('/api/tickets/', (query) => (query.parent === '7' ? [child] : []));
    const { nav } = openPanel();
    await flush();
    expect(screen.getByText('1 of 2 done')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /ZEX-8/ }));
    expect(nav.openTicket).toHaveBeenCalledWith(8);
  });

  it('reloads quietly when a change batch names the ticket', async () => {
    const store = serviceStore();
    const { showStore } = openPanel(store);
    await flush();
    routes.set('/api/tickets/7/', () => ({ ...zex7, title: 'Changed elsewhere' }));
    showStore({ ...store, changed: { ids: [9], n: 1 } });
    await flush();
    expect(heading().textContent).toBe('Slow push');
    showStore({ ...store, changed: { ids: [7], n: 2 } });
    await flush();
    expect(heading().textContent).toBe('Changed elsewhere');
  });
});

describe('TicketPanel: edits', () => {
  it('offers the workflow stages and sends a new one', async () => {
    openPanel();
    await flush();
    expect([...select('Stage').options].map((o) => o.text)).toEqual(['To do', 'Doing']);
    fireEvent.change(select('Stage'), { target: { value: '21' } });
    await flush();
    expect(writes()).toEqual([['/api/tickets/7/', { stage: 21 }]]);
  });

  it('takes back only the stage when its change fails while the assignee changed', async () => {
    const stageSave = deferred<unknown>();
    shell.answer('api_write', ({ body }) => ('stage' in body ? stageSave.promise : { ...zex7, ...body }));
    openPanel();
    await flush();
    fireEvent.change(select('Stage'), { target: { value: '21' } });
    expect(screen.getByText('Saving…')).toBeTruthy();
    fireEvent.change(select('Assignee'), { target: { value: '4' } });
    await flush();
    stageSave.reject(httpError(409));
    await flush();
    expect(select('Stage').value).toBe('20');
    expect(select('Assignee').value).toBe('4');
    expect(screen.getByRole('alert').textContent).toBe(errorText(httpError(409)));
    expect(screen.queryByText('Saving…')).toBeNull();
  });

  it('sends nothing for the same title with spaces around it', async () => {
    openPanel();
    await flush();
    fireEvent.click(heading());
    const box = screen.getByRole('textbox', { name: 'Title' });
    fireEvent.input(box, { target: { value: '  Slow push  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await flush();
    expect(writes()).toEqual([]);
    expect(heading().textContent).toBe('Slow push');
  });

  it.each([
    ['201 letters', 'x'.repeat(201), 201],
    ['101 emoji, two code units each', '\u{1F680}'.repeat(101), 202],
  ])('keeps the editor open with the rule for a title of %s', async (_case, title, length) => {
    openPanel();
    await flush();
    fireEvent.click(heading());
    const box = screen.getByRole('textbox', { name: 'Title' });
    fireEvent.input(box, { target: { value: title } });
    expect(screen.getByText(`${length}/200`).className).toBe('count over');
    fireEvent.keyDown(box, { key: 'Enter' });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(`A title is at most 200 characters (this one is ${length}).`);
    expect(screen.getByRole('textbox', { name: 'Title' })).toBeTruthy();
    expect(writes()).toEqual([]);
  });

  it('saves a new title when the field is left, and cancels with Esc', async () => {
    openPanel();
    await flush();
    fireEvent.click(heading());
    const box = screen.getByRole('textbox', { name: 'Title' });
    box.focus();
    fireEvent.input(box, { target: { value: ' Fast push ' } });
    // Leaving a field sends blur and focusout, as a browser does.
    act(() => box.blur());
    await flush();
    expect(writes()).toEqual([['/api/tickets/7/', { title: 'Fast push' }]]);
    fireEvent.click(heading());
    fireEvent.input(screen.getByRole('textbox', { name: 'Title' }), { target: { value: 'Dropped' } });
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Title' }), { key: 'Escape' });
    await flush();
    expect(writes()).toHaveLength(1);
    expect(heading().textContent).toBe('Fast push');
  });

  describe('the parent', () => {
    const five = { id: 5, key: 'ZEX-5', title: 'Push docs' };
    const child = { id: 8, key: 'ZEX-8', title: 'Push part', stage_category: 'todo' };
    const parentBox = () => screen.getByRole('textbox', { name: 'The parent: a key (CAP-478) or part of its title' });
    const offered = () => [...document.querySelectorAll('.ticket-picker .find-title')].map((e) => e.textContent);

    beforeEach(() => {
      routes.set('/api/tickets/7/', () => ({ ...zex7, children_total: 1 }));
      routes.set('/api/tickets/', (query) => (query.parent === '7' ? [child] : query.q ? [zex7, five, child] : []));
    });

    async function pickParent(text: string) {
      openPanel(serviceStore({ open: [zex7, five, child] }));
      await wait(0);
      fireEvent.click(screen.getByRole('button', { name: 'Set parent' }));
      fireEvent.input(parentBox(), { target: { value: text } });
      await wait(300);
    }

    it('offers neither the ticket itself nor its sub-tickets, known or found', async () => {
      vi.useFakeTimers();
      await pickParent('push');
      expect(requested()).toContain('/api/tickets/');
      expect(offered()).toEqual(['Push docs']);
    });

    it('sets a parent with its key and title, and takes it out again', async () => {
      vi.useFakeTimers();
      await pickParent('docs');
      fireEvent.click(screen.getByRole('option', { name: /Push docs/ }));
      expect(screen.getByRole('button', { name: 'ZEX-5 Push docs' })).toBeTruthy();
      await wait(0);
      fireEvent.click(screen.getByRole('button', { name: 'Take it out of its parent' }));
      await wait(0);
      expect(writes()).toEqual([
        ['/api/tickets/7/', { parent: 5 }],
        ['/api/tickets/7/', { parent: null }],
      ]);
    });

    it('closes the picker with Esc', async () => {
      openPanel();
      await flush();
      fireEvent.click(screen.getByRole('button', { name: 'Set parent' }));
      fireEvent.keyDown(parentBox(), { key: 'Escape' });
      expect(screen.queryByRole('textbox', { name: /^The parent/ })).toBeNull();
      expect(screen.getByRole('button', { name: 'Set parent' })).toBeTruthy();
    });
  });

  it('adds a label found by name, with its chip from the store', async () => {
    openPanel(serviceStore({ labels: [{ id: 3, name: 'tech-debt' }] }));
    await flush();
    fireEvent.input(screen.getByRole('textbox', { name: 'Labels' }), { target: { value: 'tech' } });
    fireEvent.click(screen.getByRole('option', { name: 'tech-debt' }));
    expect(screen.getByRole('button', { name: 'Remove tech-debt' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove bug' })).toBeTruthy();
    await flush();
    expect(writes()).toEqual([['/api/tickets/7/', { labels: [1, 3] }]]);
  });

  it.each([
    ['Take it', { assignee: 4 }],
    ['Remove the due date', { due_date: null }],
  ])('%s sends its one field', async (button, body) => {
    routes.set('/api/tickets/7/', () => ({ ...zex7, due_date: '2026-11-30' }));
    openPanel();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await flush();
    expect(writes()).toEqual([['/api/tickets/7/', body]]);
  });
});

describe('TicketPanel: comments and history', () => {
  const activity = [
    { id: 1, verb: 'created', actor_name: 'Ana', created_at: '2026-01-01T10:00:00Z' },
    { id: 2, verb: 'commented', actor_name: 'Bo', to_value: 'Looks slow', created_at: '2026-01-02T10:00:00Z' },
  ];
  const comments = [{ id: 50, author_name: 'Bo', body: 'Looks slow', created_at: '2026-01-02T10:00:00Z' }];

  it('shows a comment once in the history, from the activity until the comments arrive', async () => {
    const commentsAnswer = deferred<unknown>();
    routes.set('/api/tasks/7/activity/', () => activity);
    routes.set('/api/tasks/7/comments/', () => commentsAnswer.promise);
    openPanel();
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    // The activity waits for the comments, as both come together.
    expect(screen.getByText('No history recorded.')).toBeTruthy();
    commentsAnswer.resolve(comments);
    await flush();
    const texts = [...document.querySelectorAll('.spine .spine-text > span:first-child')].map((e) => e.textContent);
    expect(texts).toEqual(['Ana created the ticket', 'Bo commented']);
    expect(screen.getAllByText('Looks slow')).toHaveLength(1);
  });

  it('keeps the commented entries when the comments fail', async () => {
    routes.set('/api/tasks/7/activity/', () => activity);
    routes.set('/api/tasks/7/comments/', () => Promise.reject(httpError(500)));
    openPanel();
    await flush();
    expect(screen.getByRole('tab', { name: 'Comments (0)' })).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    expect(screen.getAllByText(/commented|created/).map((e) => e.textContent)).toEqual(['Ana created the ticket']);
  });

  it.each([
    ['a commit', { verb: 'code_commit', data: { repo: 'mxv/push', ref: 'abc1234' } }, { kind: 'commit', repo: 'mxv/push', sha: 'abc1234' }],
    ['a pull request', { verb: 'code_pr_opened', data: { repo: 'mxv/push', ref: 12 } }, { kind: 'pr', repo: 'mxv/push', number: 12 }],
    ['a pull request whose ref is no number', { verb: 'code_pr_opened', data: { repo: 'mxv/push', ref: 'feature-x' } }, null],
  ])('links %s to its diff when it can', async (_case, fields, source) => {
    routes.set('/api/tasks/7/activity/', () => [{ id: 3, actor_name: 'Ana', created_at: '2026-01-01T10:00:00Z', ...fields }]);
    openPanel();
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    const diff = screen.queryByRole('button', { name: 'Diff' });
    if (source === null) return expect(diff).toBeNull();
    fireEvent.click(diff!);
    expect(openDiff).toHaveBeenCalledWith(source);
  });

  it.each([
    ['the local run with a conversation', { server_id: 40, server_conversation: 'c1', conversation: 'c1' }, true],
    ['the local run without one', { server_id: 40, server_conversation: 'c1', conversation: '' }, false],
    ['another run', { server_id: 41, server_conversation: 'c1', conversation: 'c1' }, false],
    ['the local run, its record made for an earlier run', { server_id: 40, server_conversation: 'c0', conversation: 'c1' }, false],
  ])('links the work of %s to its transcript', async (_case, session, linked) => {
    routes.set('/api/tasks/7/activity/', () => [
      { id: 3, verb: 'work_started', actor_name: 'Ana', created_at: '2026-01-01T10:00:00Z', data: { work_session: 40 } },
    ]);
    const openTranscript = vi.fn();
    openPanel(serviceStore(), { sessions: [{ task_id: 7, ...session } as WorkSession], openTranscript });
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    const link = within(document.querySelector('.spine')!).queryByRole('button', { name: 'Transcript' });
    expect(!!link).toBe(linked);
    link?.click();
    if (linked) expect(openTranscript).toHaveBeenCalledWith(7);
  });

  it('offers a review of a pending proposal', async () => {
    pending = [{ id: 8, task: 7, kind: 'set_priority', payload: {} }];
    routes.set('/api/tasks/7/activity/', () => [
      { id: 3, verb: 'proposal_created', actor_name: 'Ana', to_value: 'set_priority', data: { proposal_id: 8 } },
      { id: 4, verb: 'proposal_created', actor_name: 'Ana', to_value: 'set_priority', data: { proposal_id: 9 } },
    ]);
    const { nav } = openPanel();
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'History' }));
    fireEvent.click(within(document.querySelector('.spine')!).getByRole('button', { name: 'Review' }));
    expect(nav.go).toHaveBeenCalledWith({ kind: 'suggestions', task: 7 });
  });

  it('sends a trimmed comment, shows it and asks the activity again', async () => {
    openPanel();
    await flush();
    const composer = screen.getByRole('textbox', { name: 'Write a comment' });
    expect((screen.getByRole('button', { name: 'Comment' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(composer, { target: { value: '  Pushed a fix  ' } });
    fireEvent.keyDown(composer, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(writes()).toEqual([['/api/tasks/7/comments/', { body: 'Pushed a fix' }]]);
    expect(screen.getByText('Pushed a fix')).toBeTruthy();
    expect((composer as HTMLTextAreaElement).value).toBe('');
    expect(requested().filter((p) => p === '/api/tasks/7/activity/')).toHaveLength(2);
  });

  it('keeps the text of a comment that was not added', async () => {
    shell.answer('api_write', () => Promise.reject(httpError(500)));
    openPanel();
    await flush();
    const composer = screen.getByRole('textbox', { name: 'Write a comment' }) as HTMLTextAreaElement;
    fireEvent.input(composer, { target: { value: 'Pushed a fix' } });
    fireEvent.click(screen.getByRole('button', { name: 'Comment' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(`The comment was not added. ${errorText(httpError(500))}`);
    expect(composer.value).toBe('Pushed a fix');
  });
});

describe('TicketPanel: suggestions', () => {
  it('loads the suggestions and leads to the pending ones of the ticket', async () => {
    pending = [
      { id: 8, task: 7, kind: 'set_priority', payload: {} },
      { id: 9, task: 7, kind: 'set_priority', payload: {} },
      { id: 10, task: 7, kind: 'split', payload: {} },
    ];
    const { nav } = openPanel();
    await flush();
    expect(suggest.reload).toHaveBeenCalledTimes(1);
    const strip = screen.getByRole('button', { name: /^Suggestions \(3\)/ });
    expect(strip.textContent).toBe('Suggestions (3) set_priority · split Review');
    expect(strip.title).toBe('Review them in Suggestions (Ctrl+4)');
    fireEvent.click(strip);
    expect(nav.go).toHaveBeenCalledWith({ kind: 'suggestions', task: 7 });
  });

  it('shows nothing without pending suggestions', async () => {
    openPanel();
    await flush();
    expect(screen.queryByRole('button', { name: /^Suggestions/ })).toBeNull();
  });
});

describe('TicketPanel: head', () => {
  it('copies the key and shows the check mark for 1.5 seconds', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    openPanel();
    await wait(0);
    const key = screen.getByRole('button', { name: /ZEX-7/ });
    expect(key.title).toBe('Copy the key (Ctrl+Shift+C)');
    fireEvent.click(key);
    await wait(0);
    expect(writeText).toHaveBeenCalledWith('ZEX-7');
    expect(key.querySelector('path')!.getAttribute('d')).toMatch(/^m5 12/);
    await wait(1500);
    expect(key.querySelector('path')!.getAttribute('d')).not.toMatch(/^m5 12/);
  });

  it('names the program and project and opens the board with the ticket in focus', async () => {
    const { nav } = openPanel();
    await flush();
    expect(screen.getByText('Zephyr / Push')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open in board' }));
    expect(nav.go).toHaveBeenCalledWith({ kind: 'project', projectId: 31, mode: 'board', focus: 7 });
    fireEvent.click(screen.getByRole('button', { name: 'Close (Esc)' }));
    expect(nav.openTicket).toHaveBeenCalledWith(null);
  });
});
