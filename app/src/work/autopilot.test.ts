import { afterEach, describe, expect, it } from 'vitest';
import {
  autopilotGate,
  autopilotLine,
  autopilotMove,
  backoffUntil,
  idleText,
  isBoardLost,
  isOwnerBack,
  isSpendCapText,
  normalizeAutopilot,
  pauseForOwner,
  requestedByLine,
  setOwnerPresence,
  type GateInput,
} from './autopilot';

describe('normalizeAutopilot', () => {
  it.each([
    [{ mode: 'sometimes', idle_minutes: 0.4, max_runs: 9, board: -3 }, { mode: 'off', idle_minutes: 1, max_runs: 4, finish_running: true, board: null }],
    [{ mode: 'idle', idle_minutes: '20', max_runs: 2.5, finish_running: false, board: 12 }, { mode: 'idle', idle_minutes: 15, max_runs: 3, finish_running: false, board: 12 }],
    [{ mode: 'on', idle_minutes: 999, max_runs: Infinity, finish_running: null, board: '3' }, { mode: 'on', idle_minutes: 240, max_runs: 2, finish_running: true, board: null }],
    [null, { mode: 'off', idle_minutes: 15, max_runs: 2, finish_running: true, board: null }],
  ])('%j', (value, expected) => {
    expect(normalizeAutopilot(value)).toEqual(expected);
  });
});

describe('autopilotGate', () => {
  const on = normalizeAutopilot({ mode: 'on' });
  const idle = normalizeAutopilot({ mode: 'idle', idle_minutes: 15 });
  const ready: GateInput = { phone: false, settings: on, signedIn: true, tkhConnected: true, idleSeconds: 0, running: 0, notBefore: 0, now: 1000 };

  it.each([
    ['a phone before everything', { phone: true, settings: normalizeAutopilot({}), signedIn: false }, 'phone'],
    ['off before signed out', { settings: normalizeAutopilot({}), signedIn: false }, 'off'],
    ['signed out before TKH', { signedIn: false, tkhConnected: false }, 'signed-out'],
    ['TKH before idle time', { tkhConnected: false, settings: idle, idleSeconds: null }, 'no-tkh'],
    ['idle time unknown', { settings: idle, idleSeconds: null }, 'cannot-tell'],
    ['owner active at 899 s', { settings: idle, idleSeconds: 899, running: 9 }, 'owner-active'],
    ['full before backoff', { settings: idle, idleSeconds: 900, running: 2, notBefore: 5000 }, 'full'],
    ['backoff', { running: 1, notBefore: 1001 }, 'backoff'],
  ])('%s', (_name, fields, why) => {
    expect(autopilotGate({ ...ready, ...fields })).toEqual({ ask: false, why });
  });

  it.each([
    ['on ignores the idle time', { idleSeconds: null }],
    ['idle 900 s may ask', { settings: idle, idleSeconds: 900 }],
    ['the backoff has run out', { notBefore: 1000 }],
  ])('%s', (_name, fields) => {
    expect(autopilotGate({ ...ready, ...fields })).toEqual({ ask: true });
  });
});

describe('back-offs and the owner', () => {
  afterEach(() => setOwnerPresence(false, true));

  it.each([
    ['paused', 600_000],
    ['empty', 300_000],
    ['error', -1000],
    [null, -1000],
  ])('backoffUntil %s', (reason, delta) => {
    expect(backoffUntil(reason, 1000)).toBe(delta === -1000 ? 0 : 1000 + delta);
  });

  it.each([
    ['idle', 899, true],
    ['idle', 900, false],
    ['idle', null, false],
    ['on', 0, false],
  ] as const)('isOwnerBack %s %s', (mode, seconds, expected) => {
    expect(isOwnerBack(normalizeAutopilot({ mode, idle_minutes: 15 }), seconds)).toBe(expected);
  });

  it('pauses only a continuing autopilot run when the owner is back and wants it stopped', () => {
    expect(pauseForOwner('autopilot', 'continuing')).toBe(false);
    setOwnerPresence(true, true);
    expect(pauseForOwner('autopilot', 'continuing')).toBe(false);
    setOwnerPresence(true, false);
    expect(pauseForOwner('autopilot', 'continuing')).toBe(true);
    expect(pauseForOwner('autopilot', 'done')).toBe(false);
    expect(pauseForOwner(undefined, 'continuing')).toBe(false);
  });

  it.each([
    [{ move: 'done', why: 'Done and verified.' }, true, { move: 'review', why: 'Autopilot moves work to Review; a person decides Done.' }],
    [{ move: 'done', why: 'Done and verified.' }, false, { move: 'done', why: 'Done and verified.' }],
    [{ move: 'review', why: 'r' }, true, { move: 'review', why: 'r' }],
    [{ move: 'in_progress', why: 'i' }, true, { move: 'in_progress', why: 'i' }],
  ])('autopilotMove %j %s', (move, autopilot, expected) => {
    expect(autopilotMove(move, autopilot)).toEqual(expected);
  });
});

describe('texts', () => {
  it.each([
    ['Daily LIMIT reached', true],
    ['spend cap', true],
    ['HTTP 429', true],
    ['Quota exceeded', true],
    ['daily run', false],
    [null, false],
  ])('isSpendCapText %j', (text, expected) => {
    expect(isSpendCapText(text)).toBe(expected);
  });

  it.each([
    [7, null, false],
    [7, [{ id: 8 }], true],
    [7, [{ id: 7 }], false],
    [null, [], false],
  ])('isBoardLost %s %j', (board, boards, expected) => {
    expect(isBoardLost(board, boards)).toBe(expected);
  });

  it.each([
    ['windows', 89, 'Idle time is read from Windows; you have been idle 89 s.'],
    ['windows', 150, 'Idle time is read from Windows; you have been idle 3 min.'],
    ['x11', 90, 'Idle time is read from x11; you have been idle 2 min.'],
    ['none', 5, 'This computer cannot report idle time; use On or Off.'],
    ['x11', null, 'This computer cannot report idle time; use On or Off.'],
  ])('idleText %s %s', (method, seconds, expected) => {
    expect(idleText(method, seconds)).toBe(expected);
  });

  it.each([
    [{ mode: 'idle', idle_minutes: 15, idle_seconds: 179, running: 1, max_runs: 2, failures_in_a_row: 0, fail_limit: 3, spend: '$2' }, 'Desk · When idle 15 min · idle 2 min · running 1 of 2 · failures 0 of 3 · spend: $2'],
    [{ mode: 'idle', idle_minutes: 5, idle_seconds: null, running: 0, max_runs: 1, failures_in_a_row: 1, fail_limit: 3, spend: 0 }, 'Desk · When idle 5 min · idle ? min · running 0 of 1 · failures 1 of 3 · spend: 0'],
    [{ mode: 'on', idle_seconds: 600, running: 2, max_runs: 4, failures_in_a_row: 2, fail_limit: 5, spend: 'n/a' }, 'Desk · On · running 2 of 4 · failures 2 of 5 · spend: n/a'],
  ])('autopilotLine %j', (autopilot, expected) => {
    expect(autopilotLine('Desk', autopilot)).toBe(expected);
  });

  it.each([
    [null, null],
    [{ name: ' ', email: '\n' }, null],
    [{ name: 'Kim <Lee>\r\nX', email: 'k @x.test', desk: '' }, 'Requested by Kim Lee X <k@x.test> through Brindlewick on this desk. Add a `Requested-by: Kim Lee X <k@x.test>` trailer to every commit.'],
    [{ email: 'k@x.test', desk: 'Kim’s\ndesk' }, 'Requested by <k@x.test> through Brindlewick on Kim’s desk. Add a `Requested-by: <k@x.test>` trailer to every commit.'],
    [{ name: 'N'.repeat(130), desk: 'D' }, `Requested by ${'N'.repeat(120)} through Brindlewick on D. Add a \`Requested-by: ${'N'.repeat(120)}\` trailer to every commit.`],
  ])('requestedByLine %j', (requester, expected) => {
    expect(requestedByLine(requester)).toBe(expected);
  });
});
