import { act, fireEvent, render, screen } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StoreCtx, type Store } from '../store';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue } from '../test/storeAndNav';
import { webPageReply } from '../test/webPage';
import { useWork, WorkProvider, type Toast, type WorkValue } from '../work';
import { useSuggest, type SuggestValue } from './context';
import type { Proposal } from './proposals';
import { SuggestionsView } from './SuggestionsView';
import { SuggestProvider } from './SuggestProvider';

let shell: FakeShell;
let proposals: Proposal[];
let listAnswer: () => unknown;
let countAnswer: () => unknown;
/** Answers of POST /api/proposals/{id}/{verb}/ by verb; a thrown value refuses. */
let writeAnswer: (verb: string, id: number) => unknown;
let jobAnswer: (id: number) => unknown;

function proposal(id: number, kind = 'add_criteria', task = 42): Proposal {
  return { id, task, task_key: `ZEX-${task}`, kind, payload: { criteria: ['x'] }, created_at: '2026-12-01T10:00:00Z' };
}
const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  shell = installFakeShell();
  proposals = [proposal(1), proposal(2, 'create_ticket')];
  listAnswer = () => proposals;
  countAnswer = () => ({ count: proposals.length });
  writeAnswer = (_verb, id) => proposals.find((p) => p.id === id) ?? {};
  jobAnswer = () => {
    throw http(404);
  };
  shell.answer('api_get', ({ path }) => {
    if (path === '/api/proposals/') return listAnswer();
    if (path === '/api/proposals/count/') return countAnswer();
    const ticket = /^\/api\/tickets\/(\d+)\/$/.exec(path);
    if (ticket) return { id: Number(ticket[1]), key: `ZEX-${ticket[1]}` };
    throw http(404);
  });
  shell.answer('api_write', ({ path }) => {
    const [, id, verb] = /^\/api\/proposals\/(\d+)\/(\w+)\/$/.exec(path)!;
    return writeAnswer(verb, Number(id));
  });
  shell.answer('ai_get', ({ path }) => {
    if (path === '/api/ai/usage/') return { today: { jobs: 0, limit: 5, remaining: 5 } };
    return jobAnswer(Number(/jobs\/(\d+)\//.exec(path)![1]));
  });
});

afterEach(() => vi.useRealTimers());

const wait = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

function mount(store: Store = storeValue({ open: [{ id: 42, key: 'ZEX-42' }] })) {
  const seen: { suggest: SuggestValue; work: WorkValue } = {} as never;
  function Probe() {
    seen.suggest = useSuggest();
    seen.work = useWork();
    return null;
  }
  const rendered = render(
    <StoreCtx.Provider value={store}>
      <WorkProvider>
        <SuggestProvider>
          <Probe />
        </SuggestProvider>
      </WorkProvider>
    </StoreCtx.Provider>,
  );
  return { seen, store, unmount: rendered.unmount };
}

const calls = (cmd: string, pattern: RegExp) => shell.calls.filter((c) => c.cmd === cmd && pattern.test(c.args.path));
const listReads = () => calls('api_get', /^\/api\/proposals\/$/).length;
const writes = (verb: string) => calls('api_write', new RegExp(`/${verb}/$`)).map((c) => c.args.path);
const lastToast = (seen: { work: WorkValue }): Toast => seen.work.toasts[seen.work.toasts.length - 1];

describe('SuggestProvider: reading', () => {
  it.each([
    ['a count that differs reads the list again', 3, 2],
    ['an equal count does not', 2, 1],
  ])('%s', async (_name, count, reads) => {
    const { seen } = mount();
    await wait();
    await act(() => seen.suggest.reload());
    countAnswer = () => ({ count });
    await wait(30_000);
    expect(listReads()).toBe(reads);
  });

  it.each<[string, unknown, object]>([
    ['a 404 means the service keeps no proposals', http(404), { unsupported: true, count: 0, error: '' }],
    [
      'a web page in place of the count is only an answer it could not read',
      webPageReply,
      { unsupported: false, offline: false, error: 'Brindlewick sent an answer this app could not read.' },
    ],
  ])('%s', async (_name, failure, state) => {
    countAnswer = () => {
      throw failure;
    };
    const { seen } = mount();
    await wait();
    expect(seen.suggest).toMatchObject(state);
  });

  it('leaves out a record it cannot read, names the tickets of the others and counts what it shows', async () => {
    // A ticket, but no kind and no payload.
    proposals = [{ id: 3, task: 77 } as unknown as Proposal, proposal(1, 'link_duplicate', 42)];
    proposals[1].payload = { duplicate: 'ZEX-9' };
    const { seen } = mount(storeValue());
    await act(() => seen.suggest.reload());
    await wait();
    expect(seen.suggest.list!.map((p) => p.id)).toEqual([1]);
    expect(calls('api_get', /^\/api\/tickets\//).map((c) => c.args.path)).toEqual(['/api/tickets/42/', '/api/tickets/9/']);
    // The service's count holds the record left out: that is no reason to read the list again.
    await wait(30_000);
    expect([seen.suggest.count, listReads()]).toEqual([1, 1]);
    proposals.push(proposal(2));
    await wait(30_000);
    expect([seen.suggest.count, listReads()]).toEqual([2, 2]);
  });

  it.each<[string, unknown]>([
    ['results that are a text', { results: 'nope' }],
    ['null', null],
    ['a detail without results', { detail: 'Service busy' }],
    ['a text', '[]'],
  ])('a list reply of %s could not be read, as a reply that is not JSON, and the count stays', async (_name, reply) => {
    listAnswer = () => reply;
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    const seen: { suggest?: SuggestValue } = {};
    function Probe() {
      seen.suggest = useSuggest();
      return null;
    }
    renderInWorkspace(
      <WorkProvider>
        <SuggestProvider>
          <SuggestionsView />
          <Probe />
        </SuggestProvider>
      </WorkProvider>,
    );
    await wait(100);
    expect(screen.getByText('The suggestions could not be read.')).toBeTruthy();
    expect(screen.getByText('Brindlewick sent an answer this app could not read.')).toBeTruthy();
    expect(screen.queryByText('No suggestions.')).toBeNull();
    expect(seen.suggest).toMatchObject({ count: 2, offline: false });
    // Read again, the list is shown as it comes.
    listAnswer = () => proposals;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await wait(100);
    expect(document.querySelectorAll('[data-card]')).toHaveLength(2);
    expect(seen.suggest).toMatchObject({ count: 2, error: '' });
  });

  it.each<[string, unknown]>([
    ['null', null],
    ['results that are a text', { results: 'nope' }],
  ])('a list reply of %s after a good one says it could not be read, and shows none of the cards read before', async (_name, reply) => {
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    let showView: (shown: boolean) => void = () => {};
    function Page() {
      const [shown, setShown] = useState(true);
      showView = setShown;
      return shown ? <SuggestionsView /> : null;
    }
    renderInWorkspace(
      <WorkProvider>
        <SuggestProvider>
          <Page />
        </SuggestProvider>
      </WorkProvider>,
    );
    await wait(100);
    expect(document.querySelectorAll('[data-card]')).toHaveLength(2);
    // Away from the view, and back while the service answers without a list.
    act(() => showView(false));
    listAnswer = () => reply;
    act(() => showView(true));
    await wait(100);
    expect(screen.getByText('The suggestions could not be read.')).toBeTruthy();
    expect(document.querySelectorAll('[data-card]')).toHaveLength(0);
    expect(screen.queryByText(/accept all/)).toBeNull();
    listAnswer = () => proposals;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await wait(100);
    expect(document.querySelectorAll('[data-card]')).toHaveLength(2);
  });

  it('fetches twelve unknown tickets in three groups of four', async () => {
    proposals = Array.from({ length: 12 }, (_, i) => proposal(i + 1, 'comment', 100 + i));
    let inFlight = 0;
    let most = 0;
    const batches: number[] = [];
    shell.answer('api_get', ({ path }) => {
      if (path === '/api/proposals/') return proposals;
      if (path === '/api/proposals/count/') return { count: 12 };
      if (!path.startsWith('/api/tickets/')) return [];
      inFlight += 1;
      most = Math.max(most, inFlight);
      return new Promise((done) =>
        setTimeout(() => {
          batches.push(inFlight);
          inFlight -= 1;
          done({ id: Number(/(\d+)/.exec(path)![1]) });
        }, 10),
      );
    });
    const { seen } = mount(storeValue());
    await act(() => seen.suggest.reload());
    await wait(100);
    expect(calls('api_get', /^\/api\/tickets\//)).toHaveLength(12);
    expect(most).toBe(4);
    expect(seen.suggest.ticket(111)).toMatchObject({ id: 111 });
  });
});

describe('SuggestProvider: the suggestions view', () => {
  it('names the project of a duplicate once its unknown ticket is fetched', async () => {
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
    proposals = [{ ...proposal(1, 'link_duplicate', 100), payload: { duplicate: 101, archive: true } }];
    shell.answer('api_get', ({ path }) => {
      if (path === '/api/proposals/') return proposals;
      if (path === '/api/proposals/count/') return { count: 1 };
      const id = Number(/(\d+)/.exec(path)![1]);
      return { id, key: `ZEX-${id}`, task_project_id: 31 };
    });
    const store = storeValue({ programs: [program(3, 'ZEX', 'Zephyr', [project(31, 'Push')])] });
    renderInWorkspace(
      <WorkProvider>
        <SuggestProvider>
          <SuggestionsView />
        </SuggestProvider>
      </WorkProvider>,
      { store },
    );
    await vi.waitFor(async () => {
      await wait(100);
      expect(document.querySelector('[data-group]')?.textContent).toContain('Duplicates in Push');
    });
    expect(screen.getByRole('option', { name: 'Push' })).toBeTruthy();
  });
});

/** The suggestions view on the provider, its card 2 a new ticket whose title is typed over and applied. */
async function applyEditedTitle(title: string): Promise<{ work?: WorkValue }> {
  vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
  proposals = [{ ...proposal(2, 'create_ticket'), payload: { title: 'Split the rotation job', description: '' } }];
  const seen: { work?: WorkValue } = {};
  function Toasts() {
    seen.work = useWork();
    return null;
  }
  renderInWorkspace(
    <WorkProvider>
      <SuggestProvider>
        <SuggestionsView />
        <Toasts />
      </SuggestProvider>
    </WorkProvider>,
  );
  await vi.waitFor(async () => {
    await wait(100);
    expect(document.querySelector('[data-card="2"]')).toBeTruthy();
  });
  fireEvent.keyDown(document.activeElement!, { key: 'e' });
  const field = screen.getByRole('textbox', { name: 'Title' });
  fireEvent.input(field, { target: { value: title } });
  fireEvent.keyDown(field, { key: 'Enter', ctrlKey: true });
  await wait();
  return seen;
}

describe('SuggestProvider: accepting', () => {
  it('names a suggestion accepted with an edited title by the title it was filed with', async () => {
    let answerAccept: () => void = () => {};
    writeAnswer = () => new Promise((done) => (answerAccept = () => done(proposals[0])));
    const seen = await applyEditedTitle('Rotate the keys nightly');
    const cardTitle = () => document.querySelector('[data-card="2"] .sg-card-title')?.textContent;
    expect(cardTitle()).toBe('New ticket: Rotate the keys nightly');
    answerAccept();
    await wait();
    expect(calls('api_write', /accept/)[0].args.body).toEqual({ edits: { title: 'Rotate the keys nightly' } });
    expect(cardTitle()).toBe('New ticket: Rotate the keys nightly');
    expect(lastToast(seen as { work: WorkValue }).title).toBe('ZEX-42: New ticket: Rotate the keys nightly');
  });

  it.each([
    ['its Retry', () => fireEvent.click(screen.getByRole('button', { name: 'Retry' }))],
    ['the A key', () => fireEvent.keyDown(document.querySelector('[data-card="2"]')!, { key: 'a' })],
  ])('sends an edited accept that failed again with its edits through %s', async (_name, retry) => {
    writeAnswer = () => {
      throw http(502);
    };
    const seen = await applyEditedTitle('Rotate the keys nightly');
    expect(screen.getByText('Not applied')).toBeTruthy();
    writeAnswer = () => proposals[0];
    retry();
    await wait();
    const sent = calls('api_write', /accept/).map((c) => c.args.body);
    expect(sent).toEqual([{ edits: { title: 'Rotate the keys nightly' } }, { edits: { title: 'Rotate the keys nightly' } }]);
    expect(lastToast(seen as { work: WorkValue }).title).toBe('ZEX-42: New ticket: Rotate the keys nightly');
  });

  it.each<[string, unknown, Record<string, unknown> | undefined, boolean, string]>([
    ['a 409 whose detail is stale', http(409, { detail: 'x', status: 'stale' }), { kind: 'stale', message: 'The ticket changed after this was suggested.' }, false, ''],
    ['a 409 saying changed since, in any case', http(409, { detail: 'Ticket CHANGED SINCE then' }), { kind: 'stale' }, false, ''],
    ['another 409', http(409, { detail: 'Already accepted.' }), undefined, false, 'ZEX-42: Already accepted.'],
    ['a 409 without a detail', http(409), undefined, false, 'ZEX-42: Someone already decided this suggestion.'],
    ['a 400', http(400, { edits: ['No.'] }), { kind: 'failed', message: 'Brindlewick refused it: edits: No.', retry: false }, false, ''],
    ['a server failure', http(502), { kind: 'failed', retry: true }, true, ''],
  ])('%s', async (_name, failure, state, staysInList, banner) => {
    writeAnswer = () => {
      throw failure;
    };
    const { seen, store } = mount();
    await act(() => seen.suggest.reload());
    await act(() => seen.suggest.accept(proposals[0]));
    if (state) expect(seen.suggest.states[1]).toMatchObject(state);
    else expect(seen.suggest.states[1]).toBeUndefined();
    expect(seen.suggest.list!.some((p) => p.id === 1)).toBe(staysInList);
    expect(seen.suggest.cards.some((p) => p.id === 1)).toBe(state !== undefined);
    if (banner) expect(store.setBanner).toHaveBeenCalledWith(banner);
    else expect(store.setBanner).not.toHaveBeenCalled();
  });

  it.each([
    ['criteria can be undone for 10 minutes', 0, 'Applied. Undo stays here for 10 minutes.', 'Undo', 600_000],
    ['a new ticket cannot', 1, 'Applied. What it created stays; trash it to take it back.', undefined, undefined],
  ])('%s', async (_name, index, body, action, ttl) => {
    const { seen, store } = mount();
    await act(() => seen.suggest.reload());
    await act(() => seen.suggest.accept(proposals[index], { criteria: ['y'] }));
    expect(calls('api_write', /accept/)[0].args.body).toEqual({ edits: { criteria: ['y'] } });
    const toast = lastToast(seen);
    expect(toast).toMatchObject({ kind: 'accepted', taskId: 42, body });
    expect([toast.action?.label, toast.ttl]).toEqual([action, ttl]);
    expect(seen.suggest.count).toBe(1);
    await wait();
    expect(store.upsert).toHaveBeenCalledWith({ id: 42, key: 'ZEX-42' });
  });

  it('accepts a group one after the other and undoes those it can', async () => {
    proposals = [proposal(1), proposal(2, 'create_ticket'), proposal(3, 'set_estimate')];
    writeAnswer = (verb, id) => {
      if (verb === 'accept' && id === 3) throw http(502);
      return proposals.find((p) => p.id === id);
    };
    const { seen } = mount();
    await act(() => seen.suggest.reload());
    await act(() => seen.suggest.acceptAll(proposals, 'ZEX-42'));
    const toast = lastToast(seen);
    expect(toast).toMatchObject({
      title: 'Accepted 2 suggestions on ZEX-42',
      body: '1 could not be applied; they are marked in the queue.',
      ttl: 600_000,
    });
    await act(async () => toast.action!.run());
    await wait();
    expect(writes('revert')).toEqual(['/api/proposals/1/revert/']);
    expect(lastToast(seen)).toMatchObject({ title: 'Undone', body: 'The ticket is back as it was before.' });
  });
});

describe('SuggestProvider: accepting a group while a card is being edited', () => {
  it.each<[string, Proposal[], number[], object]>([
    [
      'accepts the others and says it left the edited one out',
      [proposal(1), proposal(2, 'create_ticket')],
      [2],
      {
        kind: 'accepted',
        title: 'Accepted 1 suggestion on ZEX-42',
        body: 'Applied. 1 being edited left out; they wait for Apply or Cancel.',
      },
    ],
    [
      'says so when the edited one is all there is',
      [proposal(1)],
      [],
      { kind: 'info', title: 'Nothing accepted on ZEX-42', body: '1 being edited left out; they wait for Apply or Cancel.' },
    ],
  ])('%s', async (_name, group, sent, toast) => {
    proposals = group;
    const { seen } = mount();
    await act(() => seen.suggest.reload());
    act(() => seen.suggest.setDraft(1, { criteria: 'typed' }));
    await act(() => seen.suggest.acceptAll(proposals, 'ZEX-42'));
    expect(writes('accept')).toEqual(sent.map((id) => `/api/proposals/${id}/accept/`));
    expect(lastToast(seen)).toMatchObject(toast);
    expect(seen.suggest.drafts).toEqual({ 1: { criteria: 'typed' } });
    expect(seen.suggest.list!.map((p) => p.id)).toEqual([1]);
  });
});

describe('SuggestProvider: dropping', () => {
  it('Undo within 6 seconds sends nothing and shows the card again', async () => {
    const { seen } = mount();
    await act(() => seen.suggest.reload());
    act(() => seen.suggest.drop(proposals[0]));
    expect(seen.suggest.cards.map((p) => p.id)).toEqual([2]);
    expect(lastToast(seen)).toMatchObject({ title: 'Dropped: Acceptance criteria', body: 'ZEX-42', ttl: 6000 });
    await wait(5_900);
    act(() => lastToast(seen).action!.run());
    await wait(1_000);
    expect(writes('drop')).toEqual([]);
    expect(seen.suggest.cards.map((p) => p.id)).toEqual([1, 2]);
  });

  it('sends the drop after 6 seconds; a failure brings the card back with a banner', async () => {
    writeAnswer = () => {
      throw http(502);
    };
    const { seen, store } = mount();
    await act(() => seen.suggest.reload());
    act(() => seen.suggest.drop(proposals[0]));
    act(() => seen.suggest.drop(proposals[0]));
    await wait(6_000);
    expect(writes('drop')).toEqual(['/api/proposals/1/drop/']);
    expect(seen.suggest.cards.map((p) => p.id)).toEqual([1, 2]);
    expect(store.setBanner).toHaveBeenCalledWith(
      'ZEX-42: the suggestion was not dropped. Brindlewick had a problem (502). Try again in a moment.',
    );
  });

  it.each([
    ['the workspace closes', (_seen: { suggest: SuggestValue }, unmount: () => void) => unmount()],
    ['the organisation is about to change', (seen: { suggest: SuggestValue }) => void seen.suggest.flushDrops()],
  ])('a pending drop is sent at once when %s', async (_name, close) => {
    const { seen, unmount } = mount();
    await act(() => seen.suggest.reload());
    act(() => seen.suggest.drop(proposals[0]));
    act(() => close(seen, unmount));
    expect(writes('drop')).toEqual(['/api/proposals/1/drop/']);
    await wait(6_000);
    expect(writes('drop')).toHaveLength(1);
  });

  it('waits for a drop already on its way when the drops are flushed', async () => {
    let answerDrop: () => void = () => {};
    writeAnswer = () => new Promise((done) => (answerDrop = () => done({})));
    const { seen } = mount();
    await act(() => seen.suggest.reload());
    act(() => seen.suggest.drop(proposals[0]));
    await wait(6_000);
    let flushed = false;
    void seen.suggest.flushDrops().then(() => (flushed = true));
    await wait();
    expect(flushed).toBe(false);
    answerDrop();
    await wait();
    expect(flushed).toBe(true);
    expect(writes('drop')).toHaveLength(1);
  });

  it('only dismisses a stale card', async () => {
    writeAnswer = () => {
      throw http(409, { status: 'stale' });
    };
    const { seen } = mount();
    await act(() => seen.suggest.reload());
    await act(() => seen.suggest.accept(proposals[0]));
    act(() => seen.suggest.drop(proposals[0]));
    await wait(6_000);
    expect(writes('drop')).toEqual([]);
    expect(seen.suggest.states[1]).toBeUndefined();
  });
});

describe('SuggestProvider: AI jobs', () => {
  it('starts a confirmed groom, follows it and announces what it made', async () => {
    shell.answer('ai_start', () => ({ id: 7, status: 'queued' }));
    let reads = 0;
    jobAnswer = () => (++reads < 2 ? { id: 7, status: 'running' } : { id: 7, status: 'done', usage: { proposals: 3 } });
    const { seen } = mount();
    act(() => seen.suggest.requestGroom([42, 42], 'ZEX-42'));
    expect(seen.suggest.ask).toMatchObject({ checking: true });
    await wait();
    expect(seen.suggest.ask).toMatchObject({ checking: false, blocked: '' });
    act(() => seen.suggest.confirmAsk());
    await wait();
    expect(shell.calls.find((c) => c.cmd === 'ai_start')!.args).toEqual({ body: { kind: 'groom', target_ids: [42] } });
    expect(seen.suggest.usage?.today).toEqual({ jobs: 1, limit: 5, remaining: 4 });
    expect(JSON.parse(localStorage.getItem('brindle.ai.jobs.mxv')!)).toEqual([
      { id: 7, ask: { kind: 'groom', targets: [42], what: 'ZEX-42', asked: 1 }, job: null },
    ]);
    await wait(3_000);
    expect(seen.suggest.jobs).toEqual([]);
    expect(lastToast(seen)).toMatchObject({ kind: 'ai', title: 'ZEX-42 groomed', body: '3 suggestions' });
    const reviewer = vi.fn();
    seen.suggest.setReviewer(reviewer);
    lastToast(seen).action!.run();
    expect(reviewer).toHaveBeenCalledWith(42);
  });

  it('keeps a job whose read answers a web page for the next round', async () => {
    jobAnswer = () => {
      throw webPageReply;
    };
    localStorage.setItem('brindle.ai.jobs.mxv', JSON.stringify([{ id: 9, ask: groom }]));
    const { seen } = mount();
    await wait();
    expect(seen.suggest.jobs.map((j) => j.id)).toEqual([9]);
  });

  it('forgets a job the service no longer knows, without a toast', async () => {
    localStorage.setItem('brindle.ai.jobs.mxv', JSON.stringify([{ id: 9, ask: groom }, { id: 'x', ask: groom }, { id: 3 }]));
    const { seen } = mount();
    expect(seen.suggest.jobs.map((j) => j.id)).toEqual([9]);
    await wait();
    expect(seen.suggest.jobs).toEqual([]);
    expect(seen.work.toasts).toEqual([]);
  });

  it.each([
    ['nothing remains today', () => ({ today: { jobs: 5, limit: 5, remaining: 0 } }), 'AI limit for today reached (5). Resets at midnight (UTC).'],
    [
      'the usage cannot be read',
      () => {
        throw { kind: 'network', status: 0, message: 'down' };
      },
      "Can't reach brindle.fenwharf.cloud. Try again in a moment.",
    ],
  ])('blocks the ask when %s', async (_name, usage, blocked) => {
    shell.answer('ai_get', usage);
    const { seen } = mount();
    act(() => seen.suggest.requestDuplicates('project', 31, 'Push'));
    await wait();
    expect(seen.suggest.ask).toMatchObject({ blocked, ask: { targets: ['project:31'] } });
    act(() => seen.suggest.confirmAsk());
    expect(shell.calls.some((c) => c.cmd === 'ai_start')).toBe(false);
  });
});

const groom = { kind: 'groom', targets: [42], what: 'ZEX-42', asked: 1 };
