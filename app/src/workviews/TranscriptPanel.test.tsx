import { act, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type WorkFields, workValue } from '../test/work';
import type { HookStatus } from '../tkh';
import { newSession, TranscriptsCtx, WorkCtx, type Turn, type WorkSession, type WorkValue } from '../work';
import { TranscriptPanel } from './TranscriptPanel';
import { clockOf, type LiveBlock, type LiveTurn } from './turns';
import { turnsPerPage } from './useTranscriptScroll';

// Each turn drawn reads its clock once: the count of turns drawn.
vi.mock('./turns', async (original) => {
  const turns = await original<typeof import('./turns')>();
  return { ...turns, clockOf: vi.fn(turns.clockOf) };
});
const turnsDrawn = () => vi.mocked(clockOf).mock.calls.length;

const connected = { status: 'connected' } as HookStatus;

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return {
    ...newSession({ task_id: 7, key: 'MXV-7', title: 'Fix login', project_id: 3, window_path: '/w/app', agent: 'claude' }),
    agent_name: 'Claude',
    conversation: 'c1',
    window: 'w1',
    status: 'running',
    ...fields,
  };
}

const text = (words: string): LiveBlock => ({ kind: 'text', text: words });
const agentTurn = (id: string, blocks: LiveBlock[]): LiveTurn => ({ id, role: 'agent', blocks });
const brief: LiveTurn = { id: 'brief', role: 'user', blocks: [text('Work on MXV-7.\nThe rules follow.')] };

function panel(value: WorkValue, turns: readonly LiveTurn[]) {
  return (
    <WorkCtx.Provider value={value}>
      <TranscriptsCtx.Provider value={{ c1: turns as Turn[] }}>
        <TranscriptPanel />
      </TranscriptsCtx.Provider>
    </WorkCtx.Provider>
  );
}

function show(s: WorkSession, turns: LiveTurn[], fields: WorkFields = {}) {
  const value = workValue({
    tkh: connected,
    transcriptTask: 7,
    sessions: [s],
    loadTranscript: vi.fn(async () => {}),
    ...fields,
  });
  const view = render(panel(value, turns));
  let shown: readonly LiveTurn[] = turns;
  return {
    value,
    again: (next: Partial<WorkValue>) => view.rerender(panel({ ...value, ...next }, shown)),
    /** The conversation as the store holds it after a change. */
    turnsNow: (next: readonly LiveTurn[]) => {
      shown = next;
      view.rerender(panel(value, next));
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const flushed = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));

describe('TranscriptPanel', () => {
  it('shows nothing without a local session for the ticket', () => {
    show(session(), [], { sessions: [] });
    expect(document.querySelector('.transcript')).toBeNull();
  });

  it('loads the conversation when it opens and again when TKH connects', async () => {
    const s = session();
    const { value, again } = show(s, []);
    await flushed();
    expect(value.loadTranscript).toHaveBeenCalledTimes(1);
    again({ tkh: { status: 'not-found' } as HookStatus });
    await flushed();
    expect(value.loadTranscript).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Partial<WorkSession>, WorkFields, string]>([
    ['waiting', { status: 'waiting' }, { gates: { c1: { edits: [{ path: 'src/a.ts' }] } } }, 'TKH is asking for permission.Allow an edit to src/a.ts?Bring TKH forward'],
    ['done with a summary', { status: 'done', summary: 'ok' }, {}, 'Finished. Summary posted to the ticket.'],
    ['done without', { status: 'done' }, {}, 'Finished. No summary block; its last message was posted.'],
    ['running without TKH', { status: 'running' }, { tkh: null }, 'TKH closed. The conversation is saved in TKH.Open in TKH'],
    ['paused', { status: 'paused' }, {}, "Paused in TKH: its folder isn't open there.Open in TKH"],
    ['paused, its conversation closed in TKH', { status: 'paused', error: 'The conversation was closed in TKH.' }, {}, 'Its conversation was closed in TKH.'],
    ['failed', { status: 'failed', error: 'boom' }, {}, 'Failed: boom'],
    ['failed without a reason', { status: 'failed' }, {}, 'Failed: TKH gave no reason.'],
    ['cancelled', { status: 'cancelled' }, {}, 'Cancelled.'],
  ])('banner when %s', (_case, fields, work, banner) => {
    show(session(fields), [brief], work);
    expect(document.querySelector('.transcript-banner')!.textContent).toBe(banner);
  });

  it('heads the panel with the key, the agent and the run\'s state, and offers Cancel while live', () => {
    const cancelWork = vi.fn(async () => {});
    show(session(), [brief], { cancelWork });
    expect(screen.getByRole('complementary', { name: 'Transcript of MXV-7' })).toBeTruthy();
    expect(document.querySelector('.tpanel-head')!.textContent).toContain('Claude · Running');
    fireEvent.click(screen.getByText('Cancel'));
    expect(cancelWork).toHaveBeenCalled();
  });

  it.each([
    ['running', { status: 'running' }, 'Open in TKH', 'Open in TKH (O)', 'focusTkh'],
    ['paused', { status: 'paused' }, 'Open in TKH', 'Open in TKH (O)', 'openInTkh'],
    ['closed in TKH', { status: 'paused', error: 'The conversation was closed in TKH.' }, 'Bring TKH forward', 'Bring TKH forward (O)', 'focusTkh'],
  ] as const)('names the head\'s TKH button of a %s run for what it does', (_case, fields, label, title, called) => {
    const s = session(fields);
    const { value } = show(s, [brief], { focusTkh: vi.fn(async () => {}), openInTkh: vi.fn(async () => {}) });
    const button = within(document.querySelector('.tpanel-head') as HTMLElement).getByRole('button', { name: label });
    expect(button.title).toBe(title);
    fireEvent.click(button);
    expect(value[called]).toHaveBeenCalledWith(s);
  });

  it('shows the brief closed, the blocks of each turn and the live cursor', () => {
    show(session(), [
      brief,
      agentTurn('a1', [
        { kind: 'thought', text: 'Thinking', clipped: true },
        { kind: 'tool', title: 'Run tests', durationMs: 1234, status: 'completed', result: 'ok' },
        { kind: 'tool', tool: 'edit', applied: true },
        { kind: 'tool', error: 'denied' },
        { kind: 'artifact', name: 'report.md' },
      ]),
    ]);
    expect(document.querySelector('.turn-clip')!.textContent).toBe('Work on MXV-7.');
    expect(screen.getByText('Thinking (shortened; the whole text is in TKH)')).toBeTruthy();
    const rows = [...document.querySelectorAll('.tool-row')].map((row) => row.textContent);
    expect(rows).toEqual(['Run tests✓1.2 s', 'edit✓applied', 'tool✗']);
    fireEvent.click(screen.getByText('Run tests'));
    expect(document.querySelector('.tool-result')!.textContent).toBe('ok');
    fireEvent.click(screen.getByText('tool'));
    expect([...document.querySelectorAll('.tool-result')].map((r) => r.textContent)).toEqual(['ok', 'denied']);
    expect(screen.getByText('report.md')).toBeTruthy();
    expect(document.querySelector('.cursor')).not.toBeNull();
  });

  it('says where the conversation is when TKH gives no turns', async () => {
    show(session({ status: 'done' }), []);
    expect(screen.getByRole('status', { name: 'Connecting' })).toBeTruthy();
    await flushed();
    expect(screen.getByText('Nothing to show yet. The conversation is in TKH.')).toBeTruthy();
  });

  it('offers "New output" while scrolled up, and End jumps to the end', async () => {
    const first = [brief, agentTurn('a1', [text('Reading')])];
    const { turnsNow } = show(session(), first);
    const box = screen.getByRole('region', { name: 'Conversation' });
    const height = { content: 1000, view: 200 };
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => height.content });
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => height.view });
    await flushed();
    box.scrollTop = 400;
    fireEvent.scroll(box);
    height.content = 1200;
    turnsNow([...first, agentTurn('a2', [text('More')])]);
    expect(box.scrollTop).toBe(400);
    expect(screen.getByText('New output')).toBeTruthy();
    fireEvent.keyDown(box, { key: 'End' });
    expect(box.scrollTop).toBe(1200);
    expect(screen.queryByText('New output')).toBeNull();
  });

  it('draws only the latest turns of a long conversation, and earlier ones as the reader scrolls up', async () => {
    const turns = [brief, ...Array.from({ length: 1999 }, (_, n) => agentTurn(`a${n}`, [text(`Answer ${n}`)]))];
    show(session(), turns);
    const box = screen.getByRole('region', { name: 'Conversation' });
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 5000 });
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 400 });
    expect(document.querySelectorAll('.turn')).toHaveLength(turnsPerPage);
    expect(document.querySelector('.turn:last-of-type')!.textContent).toContain('Answer 1998');
    box.scrollTop = 100;
    fireEvent.scroll(box);
    await flushed();
    expect(document.querySelectorAll('.turn')).toHaveLength(2 * turnsPerPage);
  });

  it('draws only the latest turns of a run it follows from its brief, and holds them once the reader scrolls away', async () => {
    const answers = (from: number, count: number) => Array.from({ length: count }, (_, n) => agentTurn(`a${from + n}`, [text(`Answer ${from + n}`)]));
    const { turnsNow } = show(session(), [brief]);
    const box = screen.getByRole('region', { name: 'Conversation' });
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => 5000 });
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 400 });
    await flushed();
    const grown = [brief, ...answers(0, 200)];
    turnsNow(grown);
    expect(document.querySelectorAll('.turn')).toHaveLength(turnsPerPage);
    expect(document.querySelector('.turn:last-of-type')!.textContent).toContain('Answer 199');
    box.scrollTop = 2000;
    fireEvent.scroll(box);
    turnsNow([...grown, ...answers(200, 10)]);
    expect(document.querySelectorAll('.turn')).toHaveLength(turnsPerPage + 10);
    expect(document.querySelector('.turn')!.textContent).toContain('Answer 160');
  });
});

describe('TranscriptPanel, what a change draws', () => {
  const answer = (n: number, words = `Answer ${n}`): LiveTurn => ({ role: 'agent', at: '2026-05-01T10:00:00Z', blocks: [text(words)] });
  const conversation = (count: number) => [brief, ...Array.from({ length: count - 1 }, (_, n) => answer(n))];

  it.each([40, 2000])('draws only the added turn as a conversation of %i turns grows', (count) => {
    const turns = conversation(count);
    const { turnsNow } = show(session(), turns);
    const before = turnsDrawn();
    turnsNow([...turns, answer(count)]);
    expect(turnsDrawn() - before).toBe(1);
    expect(document.querySelector('.turn:last-of-type')!.textContent).toContain(`Answer ${count}`);
  });

  it('draws none of the turns again when TKH gives the same turns anew, and the one it changed', () => {
    const turns = conversation(2000);
    const { turnsNow } = show(session(), turns);
    const before = turnsDrawn();
    turnsNow(turns.map((t) => structuredClone(t)));
    expect(turnsDrawn()).toBe(before);
    turnsNow([...turns.slice(0, -1), answer(1998, 'Answer 1998, ended')]);
    expect(turnsDrawn() - before).toBe(1);
    expect(document.querySelector('.turn:last-of-type')!.textContent).toContain('Answer 1998, ended');
  });
});

describe('TranscriptPanel, the clocks of a live run', () => {
  const start = Date.parse('2026-05-01T10:00:00Z');
  const at = (seconds: number) => new Date(start + seconds * 1000).toISOString();
  // Its last event came 3.3 s after its start.
  const live = () => session({ started_at: at(0), last_event_at: at(3.3) });
  const runningTime = () => /(\d+ \w+)$/.exec(document.querySelector('.tpanel-head .ellipsis')!.textContent!)?.[1];
  const lastActivity = () => document.querySelector('.transcript-foot .faint')!.textContent;
  const pass = (seconds: number) =>
    act(() => {
      vi.advanceTimersByTime(seconds * 1000);
    });

  it('shows the running time, the last activity and the cursor on the run’s half seconds, all in one step', () => {
    vi.setSystemTime(start + 5000);
    show(live(), [brief]);
    const cursorShown = () => !document.querySelector('.cursor')!.classList.contains('off');
    // Each step: the seconds to let pass, then the running time, the last activity and whether the
    // cursor shows. The last activity changes on the run's half second after it rounds over.
    const steps: [number, string, string, boolean][] = [
      [0, '5 s', '· last activity 2 s ago', true],
      [0.4, '5 s', '· last activity 2 s ago', true],
      [0.2, '6 s', '· last activity 2 s ago', false],
      [0.3, '6 s', '· last activity 2 s ago', false],
      [0.1, '6 s', '· last activity 3 s ago', true],
      [60, '1 min', '· last activity 1 min ago', true],
      [23, '1 min', '· last activity 1 min ago', true],
      [0.7, '2 min', '· last activity 1 min ago', false],
      [3.3, '2 min', '· last activity 2 min ago', true],
    ];
    for (const [seconds, time, activity, cursor] of steps) {
      pass(seconds);
      expect([runningTime(), lastActivity(), cursorShown()]).toEqual([time, activity, cursor]);
    }
  });

  it('draws only its clocks as they tick, not the panel and its conversation', async () => {
    vi.setSystemTime(start + 5000);
    let drawn = 0;
    const value = workValue({ tkh: connected, transcriptTask: 7, sessions: [live()], loadTranscript: vi.fn(async () => {}) });
    const transcripts = Object.defineProperty({}, 'c1', {
      enumerable: true,
      get: () => {
        drawn += 1;
        return [brief];
      },
    });
    render(
      <WorkCtx.Provider value={value}>
        <TranscriptsCtx.Provider value={transcripts}>
          <TranscriptPanel />
        </TranscriptsCtx.Provider>
      </WorkCtx.Provider>,
    );
    await flushed();
    const before = drawn;
    pass(3);
    expect([runningTime(), lastActivity()]).toEqual(['8 s', '· last activity 5 s ago']);
    expect(drawn).toBe(before);
  });
});
