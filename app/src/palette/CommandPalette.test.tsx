import { act, fireEvent, screen } from '@testing-library/preact';
import type { ComponentChildren } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CodeCtx, type CodeValue } from '../code';
import { iconPaths } from '../components';
import type { View } from '../nav';
import type { Store } from '../store';
import { deferred } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { suggestValue, WithSuggest } from '../test/suggest';
import { workValue } from '../test/work';
import type { Ticket } from '../tickets';
import { newSession, WorkCtx, type WorkValue } from '../work';
import { CommandPalette } from './CommandPalette';

let shell: FakeShell;
/** The service's tickets by id. */
let service: Map<number, Ticket>;
/** What the service's ticket search answers for a text. */
let searchAnswer: (q: string) => unknown;
/** The code provider's members the palette uses. */
let code: CodeValue;
/** What Git answers for one commit at a ref, by repository. */
let commitsAnswer: (repo: string, ref: string) => unknown;

const zex518 = ticket(518, { key: 'ZEX-518', title: 'Slow push', project_name: 'Push', stage_category: 'in_progress', stage_name: 'Doing' });
const feedTicket = ticket(4, { key: 'ZEX-4', title: 'Work on the feed', project_name: 'Pull', task_project_id: 32 });
const programs = [program(3, 'ZEX', 'Zephyr', [project(31, 'Push'), project(32, 'Pull')])];
const notFound = { kind: 'http', status: 404, message: 'HTTP 404' };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Element.prototype, 'scrollIntoView');
  shell = installFakeShell();
  service = new Map();
  searchAnswer = () => [];
  code = {
    openDiff: vi.fn(),
    requestLink: vi.fn(),
    linkTicket: vi.fn(),
    version: 0,
    changed: vi.fn(),
    allRepos: vi.fn(async () => []),
    reposFor: vi.fn(async () => []),
  };
  commitsAnswer = () => ({ commits: [] });
  shell.answer('git_get', ({ path, query }) => {
    const repo = /^\/git\/api\/repos\/(.+)\/commits$/.exec(path)![1];
    return commitsAnswer(repo, new Map<string, string>(query).get('ref')!);
  });
  shell.answer('api_get', ({ path, query }) => {
    if (path === '/api/tickets/') return searchAnswer(new Map<string, string>(query).get('q')!);
    const found = service.get(Number(/^\/api\/tickets\/(\d+)\/$/.exec(path)![1]));
    if (!found) throw notFound;
    return found;
  });
});

afterEach(() => vi.useRealTimers());

const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const gets = () => shell.calls.filter((c) => c.cmd === 'api_get').map((c) => c.args);
const fetched = () => gets().filter((a) => a.path !== '/api/tickets/').map((a) => a.path);
const searched = () => gets().filter((a) => a.path === '/api/tickets/').map((a) => new Map<string, string>(a.query).get('q'));
const box = () => screen.getByRole('textbox', { name: 'Find, or > for actions' }) as HTMLInputElement;
const list = () => screen.getByRole('listbox');
const entries = () => [...list().querySelectorAll('.find-item')].map((e) => e.textContent);
const highlighted = () => list().querySelector('.find-item.on')?.textContent;
const emptyLine = () => list().querySelector('.find-empty')?.textContent;
const inputIcon = () => document.querySelector('.find-input svg path')!.getAttribute('d');
const spinning = () => document.querySelector('.find-input .spinner') !== null;
const press = (name: string) => fireEvent.keyDown(box(), { key: name });
const goWork = 'Go to WorkCtrl3';
const goSuggestions = 'Go to SuggestionsCtrl4';
const row518 = 'ZEX-518Slow pushPushDoing';
const groomFeed = 'Groom ZEX-4 with AICtrlShiftG';
const workFeed = 'Work ZEX-4CtrlShiftW';
const findDuplicatesInPush = 'Find duplicates in PushCtrlShiftD';

function withCode(ui: ComponentChildren, work: WorkValue = workValue({})) {
  return (
    <WorkCtx.Provider value={work}>
      <CodeCtx.Provider value={code}>{ui}</CodeCtx.Provider>
    </WorkCtx.Provider>
  );
}

function openPalette(fields: Partial<Store> = {}, view: View = { kind: 'home' }, queue = suggestValue(), work?: WorkValue) {
  const onClose = vi.fn();
  const store = storeValue({ programs, open: [zex518], ...fields });
  const palette = withCode(
    <WithSuggest value={queue}>
      <CommandPalette onClose={onClose} />
    </WithSuggest>,
    work,
  );
  return { ...renderInWorkspace(palette, { store, view }), onClose, store };
}

/** Types the whole query, as a paste would, and waits past every look-up's pause. */
async function type(text: string, settle = 300) {
  fireEvent.input(box(), { target: { value: text } });
  await wait(settle);
}

describe('CommandPalette: opening', () => {
  it('shows the hint and every action, and takes the focus', () => {
    openPalette();
    expect(document.activeElement).toBe(box());
    expect(screen.getByRole('dialog', { name: 'Find' }).className).toBe('modal find');
    expect(box().placeholder).toBe('A ticket key (ZEX-518), a title, a sha, a branch, a project or a program; > for actions');
    expect(inputIcon()).toBe(iconPaths.search);
    expect(list().getAttribute('aria-label')).toBe('Results');
    expect(emptyLine()).toBe(
      "Type a ticket key like ZEX-518 or just 518, part of a title, a commit's sha, a branch like zex-518-push, or a project or program name. > lists actions.",
    );
    expect([...list().querySelectorAll('.find-empty b')].map((b) => b.textContent)).toEqual(['ZEX-518', '518', 'zex-518-push', '>']);
    expect(list().querySelector('.find-group')!.textContent).toBe('Actions');
    expect(entries()).toEqual([goWork, goSuggestions]);
    expect(highlighted()).toBe(goWork);
    expect(document.querySelector('.find-foot')!.textContent).toBe('↑↓ choose · Enter open · > actions · Esc close');
  });

  it.each<[string, View, number | null, string[]]>([
    ['the project on screen', { kind: 'project', projectId: 31, mode: 'board' }, null, [goWork, findDuplicatesInPush, goSuggestions, 'Go to CodeC']],
    ['the open ticket’s project', { kind: 'home' }, 4, [workFeed, goWork, groomFeed, goSuggestions, 'Go to Code in Pull']],
    ['the project view’s focus ticket', { kind: 'project', projectId: 99, mode: 'list', focus: 4 }, null, [workFeed, goWork, groomFeed, goSuggestions, 'Go to Code in Pull']],
  ])('offers the code of %s', (_name, view, selected, expected) => {
    const store = storeValue({ programs, open: [feedTicket] });
    renderInWorkspace(
      withCode(
        <WithSuggest value={suggestValue()}>
          <CommandPalette onClose={() => {}} />
        </WithSuggest>,
      ),
      { store, view, selected },
    );
    expect(entries()).toEqual(expected);
  });
});

describe('CommandPalette: actions', () => {
  it.each(['>', '   >'])('%j lists every action under the bolt, and no results', async (query) => {
    openPalette();
    await type(query);
    expect(entries()).toEqual([goWork, goSuggestions]);
    expect(list().getAttribute('aria-label')).toBe('Actions');
    expect(inputIcon()).toBe(iconPaths.bolt);
    expect(gets()).toEqual([]);
  });

  it.each([
    ['>sugg', [goSuggestions], undefined],
    ['> code', ['Go to CodeC'], undefined],
    ['>deploy', [], 'No action matches.'],
  ])('%j filters the actions', async (query, expected, empty) => {
    openPalette({}, { kind: 'project', projectId: 31, mode: 'board' });
    await type(query);
    expect(entries()).toEqual(expected);
    expect(emptyLine()).toBe(empty);
  });

  it('lists the actions that fit a find query after the results', async () => {
    openPalette({ open: [feedTicket] });
    await type('work');
    expect(entries()).toEqual(['ZEX-4Work on the feedPullTo do', goWork]);
  });
});

describe('CommandPalette: tickets by key', () => {
  it('finds a loaded ticket by its number without asking the service', async () => {
    openPalette();
    await type('518', 1000);
    expect(entries()).toEqual([row518]);
    expect(gets()).toEqual([]);
  });

  it('fetches a ticket that is not loaded 150 ms after the last change, and lists it', async () => {
    service.set(518, zex518);
    openPalette({ open: [] });
    fireEvent.input(box(), { target: { value: '51' } });
    await wait(100);
    fireEvent.input(box(), { target: { value: '518' } });
    await wait(149);
    expect(fetched()).toEqual([]);
    await wait(1);
    expect(fetched()).toEqual(['/api/tickets/518/']);
    expect(entries()).toEqual([row518]);
  });

  it.each([
    ['a key whose prefix fits', 'zex-518', zex518, [row518], undefined],
    ['the prefix apart from the number', 'ZEX 518', zex518, [row518], undefined],
    ['the product’s own prefix', 'VREL-518', zex518, [row518], undefined],
    ['the other product prefix', 'KRV-518', ticket(518, { key: 'ABC-518', title: 'Other' }), ['ABC-518OtherTo do'], undefined],
    ['a prefix that does not fit', 'ABC-518', zex518, [], 'No ticket ABC-518.'],
    ['a keyless ticket, by its program’s key', 'zex-518', ticket(518, { title: 'Keyless', context: { program: { key: 'zex' } } }), ['#518KeylessTo do'], undefined],
    ['a 404 for a key', 'ZEX-518', null, [], 'No ticket ZEX-518.'],
    ['a 404 for a number', '#518', null, [], 'No ticket #518.'],
    ['seven digits, read as a number', '1234567', null, [], 'No ticket #1234567.'],
  ])('looks up %s', async (_name, query, answer, expected, empty) => {
    if (answer) service.set(answer.id, answer);
    openPalette({ open: [] });
    await type(query);
    expect(fetched()).toHaveLength(1);
    expect(searched()).toEqual([]);
    expect(entries().slice(0, expected.length)).toEqual(expected);
    expect(emptyLine()).toBe(empty);
  });

  it('shows the text of any other failure', async () => {
    shell.answer('api_get', () => Promise.reject({ kind: 'network', status: 0, message: 'timed out' }));
    openPalette({ open: [] });
    await type('ZEX-518');
    expect(emptyLine()).toBe("Can't reach Brindlewick. Check the connection; the app keeps trying.");
  });

  it('drops the answer for a query that has changed since', async () => {
    const late = deferred<Ticket>();
    shell.answer('api_get', ({ path }) => (path === '/api/tickets/518/' ? late.promise : Promise.reject(notFound)));
    openPalette({ open: [] });
    await type('ZEX-518');
    await type('ZEX-51');
    late.resolve(zex518);
    await wait(0);
    expect(fetched()).toEqual(['/api/tickets/518/', '/api/tickets/51/']);
    expect(entries()).toEqual([]);
    expect(emptyLine()).toBe('No ticket ZEX-51.');
  });

  it('puts the ticket a branch names first, once', async () => {
    const sameWords = ticket(9, { key: 'ZEX-9', title: 'feature/zex-518-push notes' });
    openPalette({ open: [sameWords, ticket(518, { key: 'ZEX-518', title: 'feature/zex-518-push' })] });
    await type('feature/zex-518-push');
    expect(entries()).toEqual(['ZEX-518feature/zex-518-pushTo do', 'ZEX-9feature/zex-518-push notesTo do']);
  });
});

describe('CommandPalette: service search', () => {
  it.each(['a', 'ab', ' ab '])('never searches for %j', async (query) => {
    openPalette();
    await type(query, 1000);
    expect(searched()).toEqual([]);
    expect(spinning()).toBe(false);
  });

  it('searches 250 ms after the last change, spinning meanwhile, and lists what it finds after the local matches', async () => {
    const answer = deferred<Ticket[]>();
    searchAnswer = () => answer.promise;
    openPalette();
    fireEvent.input(box(), { target: { value: 'slo' } });
    await wait(200);
    fireEvent.input(box(), { target: { value: ' slow ' } });
    await wait(249);
    expect(searched()).toEqual([]);
    expect(spinning()).toBe(true);
    await wait(1);
    expect(searched()).toEqual(['slow']);
    answer.resolve([ticket(77, { key: 'ZEX-77', title: 'Slow search' }), zex518]);
    await wait(0);
    expect(spinning()).toBe(false);
    expect(entries()).toEqual([row518, 'ZEX-77Slow searchTo do']);
  });

  it('keeps the local matches when the search fails', async () => {
    searchAnswer = () => Promise.reject({ kind: 'http', status: 500, message: 'HTTP 500' });
    openPalette();
    await type('slow');
    expect(entries()).toEqual([row518]);
    expect(spinning()).toBe(false);
  });

  it('says when nothing matches, once the search has answered', async () => {
    const answer = deferred<Ticket[]>();
    searchAnswer = () => answer.promise;
    openPalette();
    await type('zzzz');
    expect(emptyLine()).toBeUndefined();
    answer.resolve([]);
    await wait(0);
    expect(emptyLine()).toBe('Nothing matches.');
  });

  it('ignores the answer of a search whose query changed', async () => {
    const first = deferred<Ticket[]>();
    searchAnswer = (q) => (q === 'slow' ? first.promise : []);
    openPalette({ open: [] });
    await type('slow');
    fireEvent.input(box(), { target: { value: 'slower' } });
    first.resolve([ticket(77, { title: 'Slower builds' })]);
    await wait(0);
    expect(entries()).toEqual([]);
  });
});

describe('CommandPalette: keys and choosing', () => {
  const open = [ticket(1, { key: 'ZEX-1', title: 'Login page' }), ticket(2, { key: 'ZEX-2', title: 'Login form' })];

  it('moves the highlight with the arrows within the list, back to the top on a change', async () => {
    openPalette({ open });
    await type('login');
    expect(entries()).toHaveLength(2);
    press('ArrowUp');
    expect(highlighted()).toBe('ZEX-1Login pageTo do');
    press('ArrowDown');
    press('ArrowDown');
    expect(highlighted()).toBe('ZEX-2Login formTo do');
    expect(Element.prototype.scrollIntoView).toHaveBeenLastCalledWith({ block: 'nearest' });
    await type('login ');
    expect(highlighted()).toBe('ZEX-1Login pageTo do');
    fireEvent.mouseMove(list().querySelectorAll('.find-item')[1]);
    expect(highlighted()).toBe('ZEX-2Login formTo do');
  });

  it('does nothing on Enter with nothing to choose', async () => {
    const { onClose, nav } = openPalette();
    await type('>deploy');
    press('Enter');
    press('ArrowDown');
    press('Enter');
    expect(onClose).not.toHaveBeenCalled();
    expect(nav.go).not.toHaveBeenCalled();
  });

  it.each<[string, string, number, 'go' | 'openTicket', unknown]>([
    ['a ticket opens its panel', 'login', 1, 'openTicket', 2],
    ['a project opens its board', 'pull', 0, 'go', { kind: 'project', projectId: 32, mode: 'board' }],
    ['a program opens its view', 'zeph', 0, 'go', { kind: 'program', programId: 3 }],
    ['an action runs', '>sugg', 0, 'go', { kind: 'suggestions' }],
  ])('choosing %s, after closing', async (_name, query, index, member, argument) => {
    const { onClose, nav } = openPalette({ open });
    await type(query);
    for (let i = 0; i < index; i++) press('ArrowDown');
    press('Enter');
    expect(nav[member].mock.calls).toEqual([[argument]]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onClose.mock.invocationCallOrder[0]).toBeLessThan(nav[member].mock.invocationCallOrder[0]);
  });

  it('chooses an entry by a click, letting go of the focus as Enter does', async () => {
    const { onClose, nav } = openPalette({ open });
    await type('login');
    const entry = list().querySelectorAll<HTMLElement>('.find-item')[0];
    // As the web view does: a press that nothing prevents focuses the button.
    if (fireEvent.mouseDown(entry)) entry.focus();
    fireEvent.click(entry);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(nav.openTicket.mock.calls).toEqual([[1]]);
    expect(document.activeElement).toBe(document.body);
  });

  it('draws projects and programs with where they belong', async () => {
    openPalette();
    await type('zephyr');
    await type('pu');
    expect(entries()).toEqual(['PushProject in Zephyr', 'PullProject in Zephyr', 'ZEX-518Slow pushPushDoing']);
    await type('zephyr');
    expect(entries()).toEqual(['ZephyrProgram · ZEX']);
  });
});

describe('CommandPalette: commits by sha', () => {
  const link = (repo: string) => ({ id: 1, repo });
  const commit = (hash: string, subject: string) => ({
    hash,
    short: hash.slice(0, 7),
    subject,
    author: 'Robin Ash',
    date: new Date(Date.now() - 3 * 3600_000).toISOString(),
  });
  const gitCalls = () => shell.calls.filter((c) => c.cmd === 'git_get').map((c) => c.args);

  it('asks each linked repository once for one commit at the sha, and lists those that begin with it first', async () => {
    code.allRepos = vi.fn(async () => [link('acme/app'), link('acme/site'), link('acme/app'), link('acme/gone')]);
    commitsAnswer = (repo) => {
      if (repo === 'acme/gone') throw notFound;
      if (repo === 'acme/site') return { commits: [commit('0123456789', 'Not that one')] };
      return { commits: [commit('deadbeef0123', 'Fix the push')] };
    };
    openPalette();
    await type('DEADBEE');
    expect(gitCalls().map((a) => [a.path, a.query])).toEqual(
      ['acme/app', 'acme/site', 'acme/gone'].map((repo) => [
        `/git/api/repos/${repo}/commits`,
        [['ref', 'deadbee'], ['limit', '1']],
      ]),
    );
    expect(entries()[0]).toBe('deadbeeFix the pushacme/app · Robin Ash · 3 h ago');
  });

  it('asks at most twelve repositories, and none before the pause', async () => {
    code.allRepos = vi.fn(async () => Array.from({ length: 15 }, (_, i) => link(`acme/r${i}`)));
    openPalette();
    fireEvent.input(box(), { target: { value: 'cafe123' } });
    await wait(200);
    expect(code.allRepos).not.toHaveBeenCalled();
    await wait(100);
    expect(gitCalls()).toHaveLength(12);
  });

  it.each([
    ['seven digits without a letter read as a ticket number', '1234567'],
    ['six hex digits are too few', 'deadbe'],
  ])('%s', async (_name, query) => {
    code.allRepos = vi.fn(async () => [link('acme/app')]);
    openPalette();
    await type(query);
    expect(gitCalls()).toEqual([]);
  });

  it('a failed repository list finds no commits', async () => {
    code.allRepos = vi.fn(async () => {
      throw notFound;
    });
    openPalette({ open: [] });
    await type('deadbee');
    expect(gitCalls()).toEqual([]);
    expect(emptyLine()).toBe('Nothing matches.');
  });

  it('choosing a commit closes the palette, then opens its diff', async () => {
    code.allRepos = vi.fn(async () => [link('acme/app')]);
    commitsAnswer = () => ({ commits: [commit('deadbeef0123', 'Fix the push')] });
    const { onClose } = openPalette();
    await type('deadbee');
    press('Enter');
    expect(code.openDiff).toHaveBeenCalledWith({ kind: 'commit', repo: 'acme/app', sha: 'deadbeef0123' });
    expect(onClose.mock.invocationCallOrder[0]).toBeLessThan(vi.mocked(code.openDiff).mock.invocationCallOrder[0]);
  });
});

describe('CommandPalette: linking a repository', () => {
  const manager = { id: 1, quibb_permissions: ['vrel:access', 'vrel:manage'] };

  it.each([
    ['a manager on the project view is offered it', manager, true],
    ['someone who may not manage is not', { id: 1, quibb_permissions: ['vrel:access'] }, false],
  ])('%s', async (_name, me, offered) => {
    openPalette({ me }, { kind: 'project', projectId: 31, mode: 'board' });
    await type('>link');
    expect(entries().includes('Link a repository to Push')).toBe(offered);
  });

  it('asks the code provider to link one to the project', async () => {
    openPalette({ me: manager }, { kind: 'project', projectId: 31, mode: 'code' });
    await type('>link a repo');
    press('Enter');
    expect(code.requestLink).toHaveBeenCalledWith({ id: 31, name: 'Push' });
  });
});

describe('CommandPalette: work', () => {
  const manager = { id: 1, quibb_permissions: ['vrel:access', 'vrel:manage'] };

  it('brings the companion of the focus ticket’s live run forward', async () => {
    const live = { ...newSession({ task_id: 4, key: 'ZEX-4', title: 'Feed', project_id: 32, window_path: '/w', agent: 'claude' }), status: 'running' };
    const work = workValue({ sessions: [live], sessionFor: (task: number) => (task === 4 ? live : undefined), focusTkh: vi.fn(async () => {}) });
    openPalette({ open: [feedTicket] }, { kind: 'project', projectId: 99, mode: 'list', focus: 4 }, suggestValue(), work);
    await type('>bring');
    expect(entries()).toEqual(['Bring TKH forward (ZEX-4)O']);
    press('Enter');
    expect(work.focusTkh).toHaveBeenCalledWith(live);
  });

  it('opens a closed project to agent work, and a refusal shows in the banner', async () => {
    const closed = [program(3, 'ZEX', 'Zephyr', [project(31, 'Push', { agent_workable: false })])];
    const work = workValue({ turnOn: vi.fn(() => Promise.reject(new Error('Only managers can change that.'))) });
    const { store } = openPalette({ me: manager, programs: closed }, { kind: 'project', projectId: 31, mode: 'board' }, suggestValue(), work);
    await type('>open push');
    expect(entries()).toEqual(['Open Push to agent work']);
    press('Enter');
    expect(work.turnOn).toHaveBeenCalledWith(31);
    await vi.waitFor(() => expect(store.setBanner).toHaveBeenCalledWith('Only managers can change that.'));
  });
});

describe('CommandPalette: closing', () => {
  it('cancels the pauses under way, so nothing is asked after closing', async () => {
    const { unmount } = openPalette({ open: [] });
    fireEvent.input(box(), { target: { value: 'ZEX-518' } });
    await wait(100);
    unmount();
    await wait(1000);
    expect(gets()).toEqual([]);
  });
});
