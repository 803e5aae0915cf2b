import { act, fireEvent, screen, within } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import type { Settings } from '../api';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { flush } from '../test/async';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { fixedSessions, type WorkFields, workValue } from '../test/work';
import { newSession, WorkCtx, type SeenRequest, type StartResult, type WorkSession, type WorkValue } from '../work';
import { WorkPage } from './WorkPage';
import { readWorkFilters } from './workList';

const hourAgo = new Date(Date.now() - 3_600_000).toISOString();

function session(task: number, status: string, fields: Partial<WorkSession> = {}): WorkSession {
  return {
    ...newSession({ task_id: task, key: `HBR-${task}`, title: `Ticket ${task}`, project_id: 1, window_path: '/w', agent: 'veldra', desk: 'Studio' }),
    started_at: hourAgo,
    last_event_at: hourAgo,
    status,
    ...fields,
  };
}

const theirs = { id: 40, task: 9, task_key: 'LNT-9', task_title: 'Theirs', status: 'running', desk: 'Tower', started_by: 2, started_by_name: 'Bo', started_at: hourAgo };

let shell: FakeShell;

afterEach(() => vi.restoreAllMocks());

beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell();
  shell.answer('api_get', () => ({ results: [], events: [] }));
});

function show(fields: WorkFields = {}) {
  const work = workValue({
    settings: { desk_label: 'Studio', accept_work_requests: true } as unknown as Settings,
    refreshRemote: vi.fn(),
    focusTkh: vi.fn(() => Promise.resolve()),
    openInTkh: vi.fn(() => Promise.resolve()),
    openTranscript: vi.fn(),
    ...fields,
  });
  const store = storeValue({ me: { id: 1, quibb_permissions: ['vrel:manage'] } });
  const shown = renderInWorkspace(
    <WorkCtx.Provider value={work}>
      <WorkPage />
    </WorkCtx.Provider>,
    { store },
  );
  return { ...shown, work, store };
}

const request = (fields: Partial<SeenRequest>): SeenRequest => ({
  id: 1,
  task: 5,
  key: 'HBR-5',
  title: 'Fix it',
  desk: 'Studio',
  agent: '',
  at: '',
  seen_at: new Date().toISOString(),
  outcome: 'failed',
  why: 'no folder',
  ...fields,
});

const rowKeys = () => [...document.querySelectorAll('.work-item')].map((o) => o.querySelector('.key')!.textContent);

describe('WorkPage', () => {
  it('groups the runs by what they need and reads the organisation\'s runs once', () => {
    const { work } = show({
      sessions: [session(1, 'running'), session(2, 'waiting'), session(3, 'done', { ended_at: new Date().toISOString(), moved_to: 'Review', proposals: 2 }), session(4, 'failed', { ended_at: '2020-01-01T00:00:00Z' })],
      remote: [theirs],
    });
    expect(work.refreshRemote).toHaveBeenCalledTimes(1);
    const groups = screen.getAllByRole('group').filter((g) => g.closest('[role="listbox"]'));
    expect(groups.map((g) => g.getAttribute('aria-label'))).toEqual(['Needs you (1)', 'Running (2)', 'Done today (1)']);
    expect(rowKeys()).toEqual(['HBR-2', 'HBR-1', 'LNT-9', 'HBR-3']);
    expect(screen.getByText('Review · 2 suggestions')).toBeTruthy();
    expect(within(screen.getByRole('group', { name: 'Running (2)' })).getByText('(another desk) · Bo')).toBeTruthy();
  });

  it('keeps the first run of a ticket worked again while the second waits for its record', () => {
    const firstRun = { id: 40, task: 1, task_key: 'HBR-1', task_title: 'Ticket 1', status: 'done', desk: 'Studio', started_at: hourAgo, ended_at: new Date().toISOString(), conversation: 'c1' };
    show({ sessions: [session(1, 'running', { conversation: 'c2', server_conversation: 'c1', server_id: 40 })], remote: [firstRun] });
    const groups = screen.getAllByRole('group').filter((g) => g.closest('[role="listbox"]'));
    expect(groups.map((g) => g.getAttribute('aria-label'))).toEqual(['Running (1)', 'Done today (1)']);
    expect(within(screen.getByRole('group', { name: 'Done today (1)' })).getByText('(on record)')).toBeTruthy();
  });

  it('hides others\' server runs with Mine, keeps local sessions, and remembers the filter', () => {
    show({ sessions: [session(1, 'running')], remote: [theirs] });
    fireEvent.click(screen.getByRole('button', { name: /Mine/ }));
    expect(rowKeys()).toEqual(['HBR-1']);
    expect(readWorkFilters(localStorage.getItem('brindle.work.filters'))).toEqual({ mine: true, thisMachine: false });
  });

  it('filters by text, says when nothing matches, and clears with Escape', () => {
    show({ sessions: [session(1, 'running'), session(2, 'running', { preview: 'writing tests' })] });
    const box = screen.getByLabelText('Filter the work list');
    fireEvent.input(box, { target: { value: 'TESTS' } });
    expect(rowKeys()).toEqual(['HBR-2']);
    fireEvent.input(box, { target: { value: 'nothing like it' } });
    expect(screen.getByText('Nothing matches the filter.')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'Escape' });
    expect(rowKeys()).toHaveLength(2);
  });

  it('says "Nothing matches the filter." when only runs that ended before today are there', () => {
    show({ sessions: [session(4, 'failed', { ended_at: '2020-01-01T00:00:00Z' })] });
    expect(screen.getByText('Nothing matches the filter.')).toBeTruthy();
  });

  it('moves between the box and the rows with the arrows, opens with Enter and calls TKH with o', () => {
    const paused = session(2, 'paused', { conversation: 'c2' });
    const { nav, work } = show({ sessions: [session(1, 'waiting'), paused], remote: [theirs] });
    const box = screen.getByLabelText('Filter the work list');
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('HBR-1');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('HBR-2');
    fireEvent.keyDown(document.activeElement!, { key: 'o' });
    expect(work.openInTkh).toHaveBeenCalledWith(paused);
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(nav.openTicket).toHaveBeenCalledWith(2);
    expect(work.openTranscript).toHaveBeenCalledWith(2);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'o' });
    expect(work.focusTkh).not.toHaveBeenCalled();
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(box);
  });

  it('marks a run whose conversation was closed in TKH so and brings TKH forward for it rather than opening its folder', () => {
    const closed = session(1, 'paused', { conversation: 'c1', error: 'The conversation was closed in TKH.' });
    const { work } = show({ sessions: [closed] });
    const row = screen.getByText('HBR-1').closest('.work-item') as HTMLElement;
    expect(row.textContent).toContain('Closed in TKH');
    expect(row.textContent).not.toContain('Paused in TKH');
    fireEvent.keyDown(row, { key: 'o' });
    expect(work.focusTkh).toHaveBeenCalledWith(closed);
    expect(work.openInTkh).not.toHaveBeenCalled();
  });

  it.each([
    ['running', session(1, 'running'), 'TKH O', 'Bring TKH forward (O)', 'focusTkh'],
    ['waiting', session(1, 'waiting'), 'TKH O', 'Bring TKH forward (O)', 'focusTkh'],
    ['paused', session(1, 'paused'), 'Open in TKH O', 'Open in TKH (O)', 'openInTkh'],
    ['closed in TKH', session(1, 'paused', { error: 'The conversation was closed in TKH.' }), 'Bring TKH forward O', 'Bring TKH forward (O)', 'focusTkh'],
  ] as const)('names the TKH button of a %s run for what it does', (_case, s, label, title, called) => {
    const { work } = show({ sessions: [s] });
    const button = within(screen.getByText('HBR-1').closest('.work-item') as HTMLElement).getByRole('button', { name: label });
    expect(button.title).toBe(title);
    fireEvent.click(button);
    expect(work[called]).toHaveBeenCalledWith(s);
  });

  /** The page over the work's sessions, which the returned function changes as the provider would. */
  function showChanging(work: WorkValue): (sessions: WorkSession[]) => void {
    let setSessions: (sessions: WorkSession[]) => void = () => {};
    function Changing() {
      const [sessions, set] = useState(work.sessions.list());
      setSessions = set;
      return (
        <WorkCtx.Provider value={{ ...work, sessions: fixedSessions(sessions) }}>
          <WorkPage />
        </WorkCtx.Provider>
      );
    }
    renderInWorkspace(<Changing />);
    return (sessions) => act(() => setSessions(sessions));
  }
  const twoRunning = () => [session(1, 'running'), session(2, 'running', { conversation: 'c2' })];
  const secondNeedsYou = () => [session(1, 'running'), session(2, 'waiting', { conversation: 'c2' })];
  const focusedRowKey = () => document.activeElement?.closest('.work-item')?.querySelector('.key')?.textContent;

  it('keeps the highlight on the run when it moves group, where the transcript shows it', () => {
    const work = workValue({ sessions: twoRunning(), refreshRemote: vi.fn(), openTranscript: vi.fn() });
    const setSessions = showChanging(work);
    fireEvent.click(screen.getByText('Ticket 2'));
    expect(work.openTranscript).toHaveBeenCalledWith(2);
    setSessions(secondNeedsYou());
    expect(rowKeys()).toEqual(['HBR-2', 'HBR-1']);
    const highlighted = document.querySelectorAll('.work-item.on');
    expect([...highlighted].map((row) => row.querySelector('.key')!.textContent)).toEqual(['HBR-2']);
    expect(highlighted[0].getAttribute('aria-selected')).toBe('true');
  });

  it('keeps the keyboard focus on the row of a run that moves group, so that the arrows go on from its new place', () => {
    const setSessions = showChanging(workValue({ sessions: twoRunning(), refreshRemote: vi.fn() }));
    fireEvent.keyDown(screen.getByLabelText('Filter the work list'), { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focusedRowKey()).toBe('HBR-2');
    setSessions(secondNeedsYou());
    expect(focusedRowKey()).toBe('HBR-2');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(focusedRowKey()).toBe('HBR-1');
  });

  it('leaves the focus where it is when no row had it and the highlighted run moves group', () => {
    const setSessions = showChanging(workValue({ sessions: twoRunning(), refreshRemote: vi.fn() }));
    fireEvent.click(screen.getByText('Ticket 2'));
    const box = screen.getByLabelText('Filter the work list');
    box.focus();
    setSessions(secondNeedsYou());
    expect(document.activeElement).toBe(box);
  });

  it('leaves the keys of other controls to them', () => {
    const { nav } = show({ sessions: [session(1, 'running')], requests: [request({ task: 5 })] });
    const others = [
      ['Enter', within(screen.getByRole('region', { name: 'Requests from your phone' })).getByRole('button')],
      ['Enter', screen.getByRole('button', { name: /Mine/ })],
      ['ArrowUp', screen.getByRole('combobox', { name: 'Person or agent' })],
      ['ArrowDown', screen.getByRole('combobox', { name: 'Person or agent' })],
    ] as const;
    for (const [key, control] of others) {
      control.focus();
      expect(fireEvent.keyDown(control, { key }), `${key} on ${control.outerHTML.slice(0, 60)}`).toBe(true);
      expect(document.activeElement).toBe(control);
    }
    expect(nav.openTicket).not.toHaveBeenCalled();
  });

  it('marks autopilot runs and says when the service cannot be reached', () => {
    show({ sessions: [session(1, 'running', { trigger: 'autopilot', model: 'sonnet' })], remoteError: 'down', remoteAt: null });
    expect(screen.getByTitle('Started by autopilot').textContent).toBe('Autopilot · sonnet');
    expect(screen.getByRole('status').textContent).toBe(" Can't reach Brindlewick. This computer's runs are shown; other desks are not known yet.");
  });

  it('says in the banner why a start from "Try again" threw', async () => {
    const retry = vi.fn(async () => {
      throw new Error('work_save: the disk is full');
    });
    const { store } = show({ sessions: [session(4, 'failed', { ended_at: new Date().toISOString() })], retry });
    fireEvent.click(screen.getByText('Try again'));
    await flush();
    expect(retry).toHaveBeenCalledWith(4);
    expect(store.setBanner).toHaveBeenCalledWith('work_save: the disk is full');
  });

  it.each<[string, StartResult, string[]]>([
    ['says why in the banner when no view shows', { ok: false, why: "TKH didn't start (no display)." }, ["Work did not start: TKH didn't start (no display)."]],
    ['leaves it to the view that shows why', { ok: false, why: 'Choose a folder.', shown: true }, []],
  ])('a start from "Try again" that is refused %s', async (_name, result, banners) => {
    const retry = vi.fn(async () => result);
    const { store } = show({ sessions: [session(4, 'failed', { ended_at: new Date().toISOString() })], retry });
    fireEvent.click(screen.getByText('Try again'));
    await flush();
    expect(retry).toHaveBeenCalledWith(4);
    expect((store.setBanner as Mock).mock.calls).toEqual(banners.map((text) => [text]));
  });

  it('shows the empty state without any run, whatever the filter text', () => {
    show();
    expect(screen.getByText('Nothing running.')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Filter the work list'), { target: { value: 'login' } });
    expect(screen.getByText('Nothing running.')).toBeTruthy();
  });
});

describe('Close as abandoned', () => {
  const stale = { ...theirs, stale: true, last_event_at: new Date(Date.now() - 5 * 3_600_000).toISOString() };
  const closes = () => shell.calls.filter((c) => c.cmd === 'api_write' && c.args.method === 'PATCH');

  it('sends nothing when the confirmation is declined', () => {
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    show({ remote: [stale] });
    expect(screen.getByText(/No news for 5 h: it may be stale\./)).toBeTruthy();
    fireEvent.click(screen.getByText('Close as abandoned'));
    expect(window.confirm).toHaveBeenCalledWith('Close LNT-9 as abandoned? It has had no news for a long time. The ticket is not changed.');
    expect(closes()).toHaveLength(0);
  });

  it('cancels the record and reads the runs again; a failure raises a toast', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    shell.answer('api_write', () => ({}));
    const { work } = show({ remote: [stale], toast: vi.fn(() => 1) });
    fireEvent.click(screen.getByText('Close as abandoned'));
    await flush();
    expect(closes()[0].args).toEqual({ method: 'PATCH', path: '/api/work/40/', body: { status: 'cancelled', summary: 'Closed as abandoned from the Work tab' } });
    expect(work.refreshRemote).toHaveBeenCalledTimes(2);
    shell.answer('api_write', () => Promise.reject({ kind: 'network', message: 'down' }));
    fireEvent.click(screen.getByText('Close as abandoned'));
    await flush();
    expect(work.toast).toHaveBeenCalledWith(expect.objectContaining({ kind: 'failed', title: 'Could not close LNT-9' }));
    expect(screen.getByText('Close as abandoned')).toBeTruthy();
  });
});

describe('PhoneRequests', () => {

  it('lists the last day\'s requests with their outcome and opens their ticket', () => {
    const old = request({ id: 2, task: 6, seen_at: '2020-01-01T00:00:00Z' });
    const { nav } = show({ requests: [request({}), old] });
    const region = screen.getByRole('region', { name: 'Requests from your phone' });
    expect(within(region).getByText('Requests from your phone (1)')).toBeTruthy();
    expect(within(region).getByText(/Studio accepts them/)).toBeTruthy();
    expect(within(region).getByText('Could not start')).toBeTruthy();
    expect(within(region).getByText('no folder').className).toBe('w-failed');
    fireEvent.click(within(region).getByText('Fix it'));
    expect(nav.openTicket).toHaveBeenCalledWith(5);
  });

  it('shows the time the request was seen when its own time is unreadable', () => {
    show({ requests: [request({ at: 'soon', seen_at: '2030-01-01T09:05:00' })] });
    expect(screen.getByText('default agent · 09:05')).toBeTruthy();
    expect(document.body.textContent).not.toContain('Invalid Date');
  });

  it('says "None today." while accepting, and is absent when not accepting and none came', () => {
    show();
    expect(screen.getByText(/^None today\./)).toBeTruthy();
  });

  it('is absent when this computer does not accept requests and none came', () => {
    show({ settings: {} as Settings });
    expect(screen.queryByRole('region', { name: 'Requests from your phone' })).toBeNull();
  });
});

describe('WorkPage, the running time of its rows', () => {
  const start = Date.parse('2026-05-01T10:00:00Z');
  afterEach(() => vi.useRealTimers());

  const shownTime = (key: string) =>
    [...document.querySelectorAll('.work-item')]
      .find((row) => row.querySelector('.key')!.textContent === key)!
      .querySelector('.faint')!
      .textContent!.split(' · ')
      .at(-1);

  it('counts the seconds of a live run, then whole minutes, while an ended run keeps its time', () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(start);
    const ended = { started_at: new Date(start - 600_000).toISOString(), ended_at: new Date(start - 300_000).toISOString() };
    show({ sessions: [session(1, 'running', { started_at: new Date(start).toISOString() }), session(2, 'done', ended)] });
    // Each step: the seconds to let pass, then the times the live and the ended rows show.
    for (const [seconds, live] of [[0, '0 s'], [1, '1 s'], [1, '2 s'], [38, '40 s'], [20, '1 min'], [29, '1 min'], [1, '2 min']] as const) {
      act(() => {
        vi.advanceTimersByTime(seconds * 1000);
      });
      expect([shownTime('HBR-1'), shownTime('HBR-2')]).toEqual([live, '5 min']);
    }
  });

  it.each([
    ['a row shown at 2 min 20 s reads 3 min at 3 min 16 s', 140, 196, '3 min'],
    ['a row shown at 59 min 10 s reads 1 h 1 min at 1 h 0 min 40 s', 3550, 3640, '1 h 1 min'],
  ])('%s: its minutes go up on the run’s own half minutes', (_name, shownAt, readAt, expected) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(start);
    show({ sessions: [session(1, 'running', { started_at: new Date(start - shownAt * 1000).toISOString() })] });
    act(() => {
      vi.advanceTimersByTime((readAt - shownAt) * 1000);
    });
    expect(shownTime('HBR-1')).toBe(expected);
  });
});
