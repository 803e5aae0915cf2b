import { act, cleanup, fireEvent, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { changingSessions, type WorkFields, workValue } from '../test/work';
import type { Ticket } from '../tickets';
import { newSession, WorkCtx, type WorkSession, type WorkValue } from '../work';
import type { FollowUpResult } from './followUpDrafts';
import { WorkSection } from './WorkSection';

const t: Ticket = ticket(7, { key: 'MXV-7', title: 'Fix login', task_project_id: 3 });
const manager = { id: 1, quibb_permissions: ['vrel:manage'] };

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return {
    ...newSession({ task_id: 7, key: 'MXV-7', title: 'Fix login', project_id: 3, window_path: '/w/app', agent: 'claude', desk: 'Studio' }),
    agent_name: 'Claude',
    ...fields,
  };
}

interface Setup {
  work?: WorkFields;
  workable?: boolean;
  me?: object | null;
  ticketFields?: Partial<Ticket>;
  setBanner?: (text: string) => void;
}

function show({ work = {}, workable = true, me = null, ticketFields = {}, setBanner = vi.fn() }: Setup = {}) {
  const value = workValue({ foldersFor: () => ['/home/me/work/app'], ...work });
  const store = storeValue({
    programs: [program(1, 'P', 'Platform', [project(3, 'Web App', { agent_workable: workable })])],
    me: me as never,
    setBanner,
  });
  renderInWorkspace(
    <WorkCtx.Provider value={value}>
      <WorkSection t={{ ...t, ...ticketFields }} aside={<span>aside</span>} />
    </WorkCtx.Provider>,
    { store, selected: 7 },
  );
  return value;
}

const buttons = () => screen.queryAllByRole('button').map((b) => b.textContent!.replace(/\s+/g, ' ').trim());
const text = () => document.querySelector('section')!.textContent!;

describe('WorkSection, by the state of the ticket and its run', () => {
  it.each<[string, Setup, string[], string[]]>([
    ['no project open to agent work', { workable: false }, ["This project isn't open to agent work."], ['Work this ticket']],
    ['no remembered folder', { work: { foldersFor: () => [] } }, [], ['Choose a folder to work in…']],
    ['no session', {}, ['Model', 'Agent', 'Folder'], ['Work this ticket Ctrl+Shift+W']],
    ['TKH being launched', { work: { launching: { 7: true } } }, ['Starting TKH…'], []],
    [
      'a failed launch',
      { work: { launchError: { 7: 'tkh_launch: no program.' } } },
      ["TKH didn't start.", 'tkh_launch: no program. Open TKH yourself and try again, or choose where it is.'],
      ['Try again', 'Choose TKH…', 'Dismiss'],
    ],
    [
      'a failed launch under a paused session',
      { work: { launchError: { 7: 'nope' }, sessions: [session({ status: 'paused' })] } },
      ["The conversation is kept in TKH; its folder isn't open there now."],
      ['Open in TKH O', 'Transcript', 'Cancel', 'Cancel and work again'],
    ],
    [
      'a starting session',
      { work: { sessions: [session()], startStep: { 7: 1 } } },
      ['Opening Web App in TKH', 'Starting Claude', 'Sending the brief'],
      [],
    ],
    [
      'a running session',
      { work: { sessions: [session({ status: 'running', preview: 'Reading the tests' })] } },
      ['Running on Studio', '· Claude · ', '“Reading the tests”'],
      ['Transcript Ctrl+Shift+T', 'Bring TKH forward O', 'Cancel', 'Send Ctrl+Enter'],
    ],
    [
      'a waiting session with a gate',
      {
        work: {
          sessions: [session({ status: 'waiting', conversation: 'c1', preview: 'preview' })],
          gates: { c1: { commands: [{ command: 'npm test' }] } },
        },
      },
      ['Needs you in TKH', 'Allow npm test?'],
      ['Bring TKH forward O', 'Transcript Ctrl+Shift+T', 'Cancel', 'Send Ctrl+Enter'],
    ],
    [
      'a waiting session without a gate',
      { work: { sessions: [session({ status: 'waiting', conversation: 'c1', preview: 'Shall I go on?' })] } },
      ['Needs you in TKH', 'Shall I go on?'],
      ['Bring TKH forward O'],
    ],
    [
      'a done session',
      {
        work: {
          sessions: [
            session({
              status: 'done',
              conversation: 'c1',
              started_at: '2026-03-10T10:00:00Z',
              ended_at: '2026-03-10T10:05:00Z',
              moved_to: 'Review',
              summary: 'All fixed.',
              proposals: 2,
            }),
          ],
        },
      },
      ['Done in 5 min · moved to Review · summary posted · 2 suggestions', '· Claude'],
      ['Open summary', 'Transcript', 'Work again', 'Change folder…', 'Send Ctrl+Enter'],
    ],
    [
      'a failed session',
      { work: { sessions: [session({ status: 'failed', error: 'The agent crashed.' })] } },
      ['Failed', '· Studio · Claude', 'The agent crashed.'],
      ['Try again', 'Change folder…'],
    ],
    [
      'a cancelled session with a conversation',
      { work: { sessions: [session({ status: 'cancelled', conversation: 'c1' })] } },
      ['Cancelled'],
      ['Try again', 'Change folder…', 'Transcript'],
    ],
  ])('%s', (_case, setup, texts, shownButtons) => {
    show(setup);
    for (const piece of texts) expect(text()).toContain(piece);
    expect(buttons()).toEqual(expect.arrayContaining(shownButtons));
  });

  it('says that a paused run’s conversation was closed in TKH, offering to cancel it and not to open it there', () => {
    show({ work: { sessions: [session({ status: 'paused', conversation: 'c1', error: 'The conversation was closed in TKH.' })] } });
    expect(text()).toContain('Closed in TKH');
    expect(text()).toContain('Its conversation was closed in TKH.');
    expect(text()).not.toMatch(/Paused in TKH|isn't open/);
    expect(buttons()).toEqual(expect.arrayContaining(['Transcript', 'Cancel', 'Cancel and work again']));
    expect(buttons()).not.toContain('Open in TKH O');
  });

  it.each([
    ['running', ['Transcript Ctrl+Shift+T', 'Bring TKH forward O', 'Cancel']],
    ['waiting', ['Bring TKH forward O', 'Transcript Ctrl+Shift+T', 'Cancel']],
  ])('orders the buttons of a %s run', (status, order) => {
    show({ work: { sessions: [session({ status, conversation: 'c1' })] } });
    const actions = [...document.querySelectorAll('.work-actions button')].map((b) => b.textContent!.replace(/\s+/g, ' ').trim());
    expect(actions).toEqual(order);
  });

  it('shows the start steps as done, under way and next', () => {
    show({ work: { sessions: [session()], startStep: { 7: 1 } } });
    const steps = screen.getByRole('list', { name: 'Starting' }).querySelectorAll('li');
    expect([...steps].map((li) => li.className)).toEqual(['step-done', 'step-now', '']);
  });

  it('offers "Turn it on" only to a person who can manage', () => {
    show({ workable: false });
    expect(buttons()).not.toContain('Turn it on');
    cleanup();
    const work = show({ workable: false, me: manager, work: { turnOn: vi.fn(async () => {}) } });
    fireEvent.click(screen.getByText('Turn it on'));
    expect(work.turnOn).toHaveBeenCalledWith(3);
  });

  it('keeps an agent TKH no longer lists in the Agent select, under its id', () => {
    show({
      work: {
        agentFor: () => 'gone-agent',
        catalog: { defaultAgent: 'claude', agents: [{ id: 'claude', name: 'Claude' }, { id: 'cloud-x', name: 'Cloud' }] },
      },
    });
    const options = [...screen.getByLabelText('Agent').querySelectorAll('option')].map((o) => o.textContent);
    expect(options).toEqual(["Claude · TKH's default", 'Claude (hosted)', 'Cloud', 'gone-agent']);
  });

  it('closes the transcript with the running session\'s "Transcript" when it already shows this ticket', () => {
    const openTranscript = vi.fn();
    show({ work: { sessions: [session({ status: 'running' })], transcriptTask: 7, openTranscript } });
    fireEvent.click(screen.getByText('Transcript'));
    expect(openTranscript).toHaveBeenCalledWith(null);
  });

  it('starts with the run choice only when it overrides something', () => {
    const startWork = vi.fn(async () => ({ ok: true }));
    show({ work: { startWork } });
    fireEvent.click(screen.getByText('Work this ticket'));
    expect(startWork).toHaveBeenLastCalledWith(expect.objectContaining({ id: 7 }), { choice: undefined });
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'opus' } });
    fireEvent.click(screen.getByText('Work this ticket'));
    expect(startWork).toHaveBeenLastCalledWith(expect.objectContaining({ id: 7 }), { choice: { model: 'opus' } });
  });

  it.each<[string, WorkFields, string]>([
    ['Work this ticket', {}, 'Work this ticket'],
    ['Work again', { sessions: [session({ status: 'done', conversation: 'c1' })] }, 'Work again'],
    ['Try again of a failed run', { sessions: [session({ status: 'failed', error: 'The agent crashed.' })] }, 'Try again'],
    ['Try again of a failed launch', { launchError: { 7: 'tkh_launch: no program.' } }, 'Try again'],
  ])('says in the banner why a start from %s threw', async (_name, work, label) => {
    const startWork = vi.fn(async () => {
      throw new Error('work_save: the disk is full');
    });
    const setBanner = vi.fn();
    show({ work: { ...work, startWork }, setBanner });
    fireEvent.click(screen.getByText(label));
    await flush();
    expect(startWork).toHaveBeenCalledTimes(1);
    expect(setBanner.mock.calls).toEqual([['work_save: the disk is full']]);
  });

  it('shows a failed action\'s error and clears it with the next', async () => {
    const cancelWork = vi.fn().mockRejectedValueOnce(new Error('TKH went away')).mockResolvedValue(undefined);
    show({ work: { sessions: [session({ status: 'running' })], cancelWork } });
    fireEvent.click(screen.getByText('Cancel'));
    expect(screen.getByText('Cancelling…')).toBeTruthy();
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('TKH went away');
    fireEvent.click(screen.getByText('Cancel'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says when writes wait, when a done run has an error and when others may not see the run', () => {
    show({
      work: {
        sessions: [
          session({ status: 'done', error: 'Could not post the summary.', record_error: 'HTTP 500', pending_writes: [{ attempts: 2 }] }),
        ],
      },
    });
    expect(text()).toContain("Can't reach Brindlewick. Will write back when it's back.");
    expect(screen.getByRole('alert').textContent).toBe('Could not post the summary.');
    expect(text()).toContain(' Other desks may not see this run: HTTP 500');
    expect(document.querySelector('[aria-live]')!.textContent).toBe('MXV-7: Done');
  });

  it('lists the ticket\'s other runs on record but not the local one', () => {
    show({
      work: { sessions: [session({ status: 'running', conversation: 'c1', server_id: 40, server_conversation: 'c1' })] },
      ticketFields: {
        work_sessions: [
          { id: 40, status: 'running', desk: 'Studio' },
          { id: 41, status: 'done', desk: 'Laptop', agent_name: 'Claude', started_by_name: 'Ada', started_at: '2026-03-01T10:00:00Z', ended_at: '2026-03-01T10:30:00Z' },
        ],
      },
    });
    const records = screen.getByRole('list', { name: 'Work on record' }).querySelectorAll(':scope > li');
    expect(records).toHaveLength(1);
    expect(records[0].textContent).toContain('on Laptop · Claude · Ada · 30 min · Mar 1');
  });

  it('lists the record of the ticket’s earlier run while the local run has no record of its own', () => {
    show({
      work: { sessions: [session({ status: 'running', conversation: 'c2', server_id: 40, server_conversation: 'c1' })] },
      ticketFields: { work_sessions: [{ id: 40, status: 'done', desk: 'Laptop', conversation: 'c1', agent_name: 'Claude', started_by_name: 'Ada' }] },
    });
    const records = screen.getByRole('list', { name: 'Work on record' }).querySelectorAll(':scope > li');
    expect(records).toHaveLength(1);
    expect(records[0].textContent).toContain('on Laptop · Claude · Ada');
  });

  it('opens the setup dialog from "Choose another folder…"', () => {
    const openSetup = vi.fn();
    show({ work: { openSetup } });
    fireEvent.change(screen.getByLabelText('Folder'), { target: { value: '__choose' } });
    expect(openSetup).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }));
    expect((screen.getByLabelText('Folder') as HTMLSelectElement).value).toBe('/home/me/work/app');
  });
});

describe('WorkSection, the running time of a live run', () => {
  const start = Date.parse('2026-05-01T10:00:00Z');
  afterEach(() => vi.useRealTimers());

  const shownTime = () => document.querySelector('.work-row .faint')!.textContent!.split(' · ').at(-1);
  const pass = (ms: number) =>
    act(() => {
      vi.advanceTimersByTime(ms);
    });

  // Each step: the seconds to let pass, then the time the section shows.
  it.each<[string, number, [number, string][]]>([
    ['counts the seconds of a fresh run', 0, [[0, '0 s'], [1, '1 s'], [1, '2 s'], [38, '40 s'], [20, '1 min']]],
    ['counts on from where a run opened mid-way is', 24, [[0, '24 s'], [10, '34 s']]],
    ['keeps to whole minutes once it shows minutes', 600, [[0, '10 min'], [29, '10 min'], [1, '11 min']]],
  ])('%s', (_name, agoSeconds, steps) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(start + agoSeconds * 1000);
    show({ work: { sessions: [session({ status: 'running', started_at: new Date(start).toISOString() })] } });
    for (const [seconds, expected] of steps) {
      pass(seconds * 1000);
      expect(shownTime()).toBe(expected);
    }
  });
});

describe('WorkSection, the Send box as the run finishes', () => {
  // The box's words outlive the section, so this ticket is one no other test here types for.
  const finishing: Ticket = { ...t, id: 70, key: 'MXV-70' };
  const run = (fields: Partial<WorkSession>) => session({ task_id: 70, key: 'MXV-70', conversation: 'c70', ...fields });

  /** The section over sessions the test changes, as the work provider gives them; `drawn` counts
   * the section's draws. */
  function showChanging(first: WorkSession, followUp: WorkValue['followUp'] = vi.fn()) {
    const sessions = changingSessions([first]);
    let draws = 0;
    const foldersFor = () => {
      draws++;
      return ['/home/me/work/app'];
    };
    const value = { ...workValue({ foldersFor, followUp }), sessions: sessions.source };
    renderInWorkspace(
      <WorkCtx.Provider value={value}>
        <WorkSection t={finishing} />
      </WorkCtx.Provider>,
      { store: storeValue({ programs: [program(1, 'P', 'Platform', [project(3, 'Web App')])] }), selected: 70 },
    );
    const turn = (next: WorkSession) => act(() => sessions.change([next]));
    return Object.assign(turn, { drawn: () => draws });
  }

  it('draws nothing again for a save of the time of its run’s latest event, and draws a new preview', () => {
    const running = run({ status: 'running', preview: 'Reading the page', last_event_at: '2026-03-10T10:00:00Z' });
    const turn = showChanging(running);
    const drawn = turn.drawn();
    turn({ ...running, last_event_at: '2026-03-10T10:00:05Z' });
    expect(turn.drawn()).toBe(drawn);
    turn({ ...running, last_event_at: '2026-03-10T10:00:09Z', preview: 'Writing the fix' });
    expect(turn.drawn()).toBe(drawn + 1);
    expect(document.querySelector('.work-preview')?.textContent).toBe('“Writing the fix”');
  });

  const box = () => screen.getByLabelText('Follow-up for the agent') as HTMLTextAreaElement;

  /** Send clicked, then Ctrl+Enter at once, as a person pressing twice does. */
  const pressTwice = () => {
    fireEvent.click(screen.getByTitle('Send (Ctrl+Enter)'));
    fireEvent.keyDown(box(), { key: 'Enter', ctrlKey: true });
  };

  it.each([
    ['typed while the agent works and sent once it is done', false],
    ['sent just before the run finishes', true],
  ])('keeps a draft %s, and sends it once', async (_case, pressWhileRunning) => {
    const answer = deferred<FollowUpResult>();
    const followUp = vi.fn(() => answer.promise);
    const turn = showChanging(run({ status: 'running' }), followUp);
    fireEvent.input(box(), { target: { value: 'Also update the changelog.' } });
    if (pressWhileRunning) pressTwice();
    turn(run({ status: 'done', ended_at: '2026-03-10T10:05:00Z' }));
    expect(screen.getByText('Work again')).toBeTruthy();
    expect(box().value).toBe('Also update the changelog.');
    pressTwice();
    answer.resolve('sent');
    await flush();
    expect(followUp.mock.calls).toEqual([[expect.objectContaining({ task_id: 70 }), 'Also update the changelog.']]);
    expect(box().value).toBe('');
    expect(text()).toContain('Sent. The answer is recorded on the ticket.');
  });
});
