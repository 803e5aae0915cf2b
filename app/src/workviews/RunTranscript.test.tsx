import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { RunTranscript } from './RunTranscript';
import type { TurnRecord } from '../work';

let shell: FakeShell;
let stored: TurnRecord[];

const turn = (index: number, final = true, fields: Partial<TurnRecord> = {}): TurnRecord => ({
  index,
  role: index === 0 ? 'user' : 'agent',
  text: index === 0 ? 'Fix the login.\nThen run the tests.' : `Answer ${index}`,
  final,
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  stored = [];
  shell.answer('api_get', ({ query }) => {
    const since = query.find(([name]: string[]) => name === 'since')?.[1];
    return stored.filter((t) => since === undefined || t.index > Number(since));
  });
});

afterEach(() => vi.useRealTimers());

const wait = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const reads = () => shell.calls.filter((c) => c.cmd === 'api_get').map((c) => c.args.query);

/** Gives the conversation's scrolled box a size, as jsdom lays nothing out. */
function sized(element: HTMLElement, height: { content: number; view: number }) {
  Object.defineProperty(element, 'scrollHeight', { configurable: true, get: () => height.content });
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => height.view });
}

describe('RunTranscript', () => {
  it('reads again every 5 s while live, asking only for turns after the complete ones', async () => {
    stored = [turn(0), turn(1), turn(2), turn(3, false)];
    render(<RunTranscript workId={30} live agent="Claude" />);
    await wait();
    stored = [turn(0), turn(1), turn(2), turn(3), turn(4, false)];
    await wait(5000);
    await wait(5000);
    expect(reads()).toEqual([[], [['since', '2']], [['since', '3']]]);
    const turns = [...document.querySelectorAll('.turn')];
    expect(turns.map((t) => t.querySelector('.turn-head b')!.textContent)).toEqual(['Brief', 'Claude', 'Claude', 'Claude', 'Claude']);
    // Only the last turn, still open, is marked as working.
    expect(screen.getAllByRole('status', { name: 'Working' })).toHaveLength(1);
  });

  it('reads everything again while turn 0 is not final, and does not poll a finished run', async () => {
    stored = [turn(0, false)];
    const { unmount } = render(<RunTranscript workId={30} live />);
    await wait(5000);
    expect(reads()).toEqual([[], []]);
    unmount();
    shell.calls.length = 0;
    render(<RunTranscript workId={30} live={false} />);
    await wait(15000);
    expect(reads()).toHaveLength(1);
  });

  it('keeps the turns read so far when a reading fails, and clears the error with the next', async () => {
    stored = [turn(0)];
    render(<RunTranscript workId={30} live />);
    await wait();
    shell.answer('api_get', () => Promise.reject({ kind: 'network', status: 0, message: 'down' }));
    await wait(5000);
    expect(document.querySelectorAll('.turn')).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toContain("Can't reach Brindlewick.");
    shell.answer('api_get', () => [turn(1)]);
    await wait(5000);
    expect(document.querySelectorAll('.turn')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    [true, 'Nothing recorded yet. The desk sends the conversation as it goes.'],
    [false, 'No conversation was recorded for this run.'],
  ])('says so when nothing is recorded (live %s)', async (live, text) => {
    render(<RunTranscript workId={30} live={live} />);
    expect(screen.getByRole('status', { name: 'Reading the conversation' })).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Conversation' }).getAttribute('aria-busy')).toBe('true');
    await wait();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('shows the brief closed to its first line, and a finished turn\'s steps as a count', async () => {
    const tools = Array.from({ length: 12 }, (_, n) => `step ${n + 1}`);
    stored = [turn(0, true, { source: 'brief' }), turn(1, true, { tools })];
    render(<RunTranscript workId={30} live={false} />);
    await wait();
    expect(document.querySelector('.turn-clip')!.textContent).toBe('Fix the login.');
    fireEvent.click(screen.getByText('brief ▸'));
    expect(screen.getByText('brief ▾')).toBeTruthy();
    expect(screen.getByText('12 steps')).toBeTruthy();
    expect(document.querySelector('.run-step-list')).toBeNull();
    fireEvent.click(screen.getByText('12 steps'));
    expect(document.querySelectorAll('.run-step-list li')).toHaveLength(12);
  });

  it('shows the last 3 steps of a turn that streams', async () => {
    stored = [turn(0), turn(1, false, { tools: ['a', 'b', 'c', 'd'] })];
    render(<RunTranscript workId={30} live />);
    await wait();
    expect([...document.querySelectorAll('.run-step-list li')].map((li) => li.textContent)).toEqual(['b', 'c', 'd']);
  });

  it('follows the end as turns arrive, until the reader scrolls away', async () => {
    stored = [turn(0), turn(1, false)];
    render(<RunTranscript workId={30} live />);
    const box = screen.getByRole('region', { name: 'Conversation' });
    const height = { content: 1000, view: 200 };
    sized(box, height);
    await wait();
    expect(box.scrollTop).toBe(1000);

    height.content = 1400;
    stored = [turn(0), turn(1, false, { text: 'Answer 1, longer now' })];
    await wait(5000);
    expect(box.scrollTop).toBe(1400);

    box.scrollTop = 300;
    fireEvent.scroll(box);
    height.content = 1800;
    stored = [turn(0), turn(1, false, { text: 'Answer 1, longer still now' })];
    await wait(5000);
    expect(box.scrollTop).toBe(300);

    box.scrollTop = 1800 - 200 - 10;
    fireEvent.scroll(box);
    height.content = 2000;
    stored = [turn(0), turn(1, true, { text: 'Answer 1, longer still now, and done' })];
    await wait(5000);
    expect(box.scrollTop).toBe(2000);
  });
});
