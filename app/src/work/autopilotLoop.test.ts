import { describe, expect, it, vi } from 'vitest';
import { normalizeAutopilot, pauseForOwner } from './autopilot';
import { createAutopilotRunner, inFlightWhy, ownerTodoWhy, type ClaimAnswer, type RunnerWorld } from './autopilotLoop';

const claim: ClaimAnswer = { claim: { id: 70, desk_id: 3 }, ticket: { id: 11 }, model: 'sonnet' };

function world(fields: Partial<RunnerWorld> = {}) {
  let now = 1_000_000;
  const w = {
    now: () => now,
    settings: () => normalizeAutopilot({ mode: 'on', max_runs: 2 }),
    signedIn: () => true,
    tkhConnected: () => true,
    deskId: () => 3,
    sessions: () => [],
    starting: () => false,
    labelNames: () => [],
    idle: vi.fn(() => Promise.resolve({ seconds: 5000, method: 'x11' })),
    next: vi.fn(() => Promise.resolve(claim)),
    release: vi.fn(() => Promise.resolve({})),
    ticket: vi.fn((id: number) => Promise.resolve({ id })),
    startWork: vi.fn(() => Promise.resolve({ ok: true })),
    ...fields,
  } satisfies RunnerWorld;
  return { w, later: (ms: number) => (now += ms) };
}

describe('the autopilot runner', () => {
  it('claims a ticket and starts it unattended for the claim, with the model the service named', async () => {
    const { w } = world();
    await createAutopilotRunner(w).tick();
    expect(w.next).toHaveBeenCalledWith(3);
    expect(w.ticket).toHaveBeenCalledWith(11);
    expect(w.startWork).toHaveBeenCalledWith(
      { id: 11 },
      { unattended: true, choice: { model: 'sonnet' }, autopilot: { claim: 70, desk: 3 } },
    );
    expect(w.release).not.toHaveBeenCalled();
  });

  it.each<[string, Partial<RunnerWorld>]>([
    ['off', { settings: () => normalizeAutopilot({ mode: 'off' }) }],
    ['signed out', { signedIn: () => false }],
    ['without TKH', { tkhConnected: () => false }],
    ['before the desk is announced', { deskId: () => null }],
    [
      'with max_runs live autopilot sessions',
      {
        sessions: () => [
          { task_id: 1, status: 'running', trigger: 'autopilot' },
          { task_id: 2, status: 'waiting', trigger: 'autopilot' },
        ],
      },
    ],
    ['in idle mode while the owner is active', { settings: () => normalizeAutopilot({ mode: 'idle', idle_minutes: 15 }), idle: () => Promise.resolve({ seconds: 899, method: 'x11' }) }],
    ['in idle mode when idle time cannot be read', { settings: () => normalizeAutopilot({ mode: 'idle' }), idle: () => Promise.reject(new Error('no')) }],
  ])('asks for nothing %s', async (_, fields) => {
    const { w } = world(fields);
    await createAutopilotRunner(w).tick();
    expect(w.next).not.toHaveBeenCalled();
  });

  it('counts only live autopilot sessions against max_runs, and asks again once one ends', async () => {
    let sessions = [
      { task_id: 1, status: 'running', trigger: 'autopilot' },
      { task_id: 2, status: 'running', trigger: 'autopilot' },
      { task_id: 3, status: 'running', trigger: 'manual' },
    ];
    const { w } = world({ sessions: () => sessions });
    const runner = createAutopilotRunner(w);
    await runner.tick();
    expect(w.next).not.toHaveBeenCalled();
    sessions = [{ ...sessions[0], status: 'done' }, sessions[1], sessions[2]];
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(1);
  });

  it('reads idle time only in idle mode, and may ask at exactly idle_minutes', async () => {
    const on = world();
    await createAutopilotRunner(on.w).tick();
    expect(on.w.idle).not.toHaveBeenCalled();
    const idle = world({
      settings: () => normalizeAutopilot({ mode: 'idle', idle_minutes: 15 }),
      idle: vi.fn(() => Promise.resolve({ seconds: 900, method: 'x11' })),
    });
    await createAutopilotRunner(idle.w).tick();
    expect(idle.w.next).toHaveBeenCalled();
  });

  it('tells the owner-back rule whether the owner is back and wants running work stopped', async () => {
    const { w } = world({
      settings: () => normalizeAutopilot({ mode: 'idle', idle_minutes: 15, finish_running: false }),
      idle: () => Promise.resolve({ seconds: 10, method: 'x11' }),
    });
    await createAutopilotRunner(w).tick();
    expect(pauseForOwner('autopilot', 'continuing')).toBe(true);
    const away = world({ settings: () => normalizeAutopilot({ mode: 'on', finish_running: false }) });
    await createAutopilotRunner(away.w).tick();
    expect(pauseForOwner('autopilot', 'continuing')).toBe(false);
  });

  it.each([
    ['paused', 600_000],
    ['empty', 300_000],
  ])('after a "%s" answer asks again only after its back-off', async (reason, ms) => {
    const { w, later } = world({ next: vi.fn(() => Promise.resolve({ reason })) });
    const runner = createAutopilotRunner(w);
    await runner.tick();
    later(ms - 1);
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(1);
    later(1);
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(2);
  });

  it('asks again at once after a back-off when the settings change', async () => {
    const { w } = world({ next: vi.fn(() => Promise.resolve({ reason: 'paused' })) });
    const runner = createAutopilotRunner(w);
    await runner.tick();
    runner.reset();
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(2);
  });

  it('has no back-off after another reason or a failed call, unless the failure names a quota', async () => {
    const answers = [Promise.resolve({ reason: 'board-lost' }), Promise.reject(new Error('Connection reset')), Promise.reject(new Error('quota exceeded'))];
    const { w } = world({ next: vi.fn(() => answers.shift() ?? Promise.resolve({ reason: 'empty' })) });
    const runner = createAutopilotRunner(w);
    for (let i = 0; i < 4; i += 1) await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(3);
  });

  it('releases the claim with the start\'s reason cut to 280 characters, and goes on asking', async () => {
    const why = 'x'.repeat(300);
    const { w } = world({ startWork: vi.fn(() => Promise.resolve({ ok: false, why })) });
    const runner = createAutopilotRunner(w);
    await runner.tick();
    expect(w.release).toHaveBeenCalledWith(70, 'x'.repeat(280));
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(2);
  });

  it.each<[string, Partial<RunnerWorld>, string]>([
    ['a start without a reason', { startWork: () => Promise.resolve({ ok: false }) }, 'the start failed'],
    ['a thrown start', { startWork: () => Promise.reject(new Error('TKH went away')) }, 'TKH went away'],
    ['an unreadable ticket', { ticket: () => Promise.reject(new Error('gone')) }, 'gone'],
  ])('releases the claim after %s', async (_, fields, reason) => {
    const { w } = world(fields);
    await createAutopilotRunner(w).tick();
    expect(w.release).toHaveBeenCalledWith(70, reason);
  });

  it('stops asking for 30 minutes after a start refused for a quota, and ignores a failed release', async () => {
    const { w, later } = world({
      startWork: vi.fn(() => Promise.resolve({ ok: false, why: 'Daily quota reached' })),
      release: vi.fn(() => Promise.reject(new Error('offline'))),
    });
    const runner = createAutopilotRunner(w);
    await runner.tick();
    expect(w.release).toHaveBeenCalledWith(70, 'Daily quota reached');
    later(1_799_999);
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(1);
    later(1);
    await runner.tick();
    expect(w.next).toHaveBeenCalledTimes(2);
  });

  it.each([['owner-todo'], ['Owner-Todo']])('never starts a ticket labelled %s and releases its claim saying why', async (label) => {
    const { w } = world({ labelNames: () => ['bug', label] });
    await createAutopilotRunner(w).tick();
    expect(w.startWork).not.toHaveBeenCalled();
    expect(w.release).toHaveBeenCalledWith(70, ownerTodoWhy);
  });

  it.each<[string, Partial<RunnerWorld>]>([
    ['a live session', { sessions: () => [{ task_id: 11, status: 'starting', trigger: 'manual' }] }],
    ['a start under way', { starting: (id) => id === 11 }],
  ])('never starts a second run of a ticket with %s here', async (_, fields) => {
    const { w } = world(fields);
    await createAutopilotRunner(w).tick();
    expect(w.startWork).not.toHaveBeenCalled();
    expect(w.release).toHaveBeenCalledWith(70, inFlightWhy);
  });

  it('drops a tick that is due while another runs', async () => {
    let answer: (value: ClaimAnswer) => void = () => {};
    const { w } = world({ next: vi.fn(() => new Promise<ClaimAnswer>((resolve) => (answer = resolve))) });
    const runner = createAutopilotRunner(w);
    const first = runner.tick();
    await runner.tick();
    answer({ reason: 'empty' });
    await first;
    expect(w.next).toHaveBeenCalledTimes(1);
  });
});
