import { describe, expect, it } from 'vitest';
import { messageKey, type ServerRunRecord } from '../work';
import {
  canStopRun,
  keepsKey,
  messageErrorText,
  reasonProblem,
  restartBody,
  restartKey,
  runActionErrorText,
  staleNote,
} from './runRecord';

const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });
const network = { kind: 'network', status: 0, message: 'connection refused' };
const run = (fields: Partial<ServerRunRecord>): ServerRunRecord => ({ id: 30, status: 'running', ...fields });

describe('canStopRun', () => {
  it.each<[string, Partial<ServerRunRecord>, number | null, boolean, boolean]>([
    ['a manager, any open run', { started_by: 2 }, 9, true, true],
    ['the starter', { started_by: 9 }, 9, false, true],
    ['the asker', { started_by: 2, requested_by: { id: 9 } }, 9, false, true],
    ['someone else', { started_by: 2, requested_by: { id: 3 } }, 9, false, false],
    ['nobody signed in', { started_by: null }, null, false, false],
    ['a waiting run', { status: 'waiting', started_by: 9 }, 9, false, true],
    ['a done run, even for a manager', { status: 'done' }, 9, true, false],
    ['a cancelled run', { status: 'cancelled', started_by: 9 }, 9, false, false],
  ])('%s', (_case, fields, me, manager, may) => {
    expect(canStopRun(run(fields), me, manager)).toBe(may);
  });
});

describe('reasonProblem', () => {
  it.each([
    ['', 'Give a reason in one line: it is kept on the run.'],
    ['   ', 'Give a reason in one line: it is kept on the run.'],
    ['wrong\nworkspace', 'The reason is one line.'],
    ['x'.repeat(301), 'The reason is at most 300 characters; this one is 301.'],
    [` ${'x'.repeat(300)} `, null],
    ['🙂'.repeat(300), null],
    ['🙂'.repeat(301), 'The reason is at most 300 characters; this one is 301.'],
    ['Wrong workspace', null],
  ])('%j', (text, problem) => {
    expect(reasonProblem(text)).toBe(problem);
  });
});

describe('staleNote', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const hoursAgo = (h: number) => new Date(now - h * 3_600_000).toISOString();
  it.each<[string, Partial<ServerRunRecord>, string | null]>([
    ['not marked stale', { last_event_at: hoursAgo(50) }, null],
    ['stale but done', { stale: true, status: 'done', last_event_at: hoursAgo(50) }, null],
    ['times unreadable', { stale: true, last_event_at: 'soon', started_at: null }, 'No news for a long time: it may be stale.'],
    ['minutes count as an hour', { stale: true, last_event_at: hoursAgo(0.2) }, 'No news for 1 h: it may be stale.'],
    ['47 hours', { stale: true, last_event_at: hoursAgo(47.5) }, 'No news for 47 h: it may be stale.'],
    ['50 hours', { stale: true, status: 'waiting', last_event_at: hoursAgo(50) }, 'No news for 2 days: it may be stale.'],
    ['from the start without events', { stale: true, started_at: hoursAgo(3) }, 'No news for 3 h: it may be stale.'],
  ])('%s', (_case, fields, note) => {
    expect(staleNote(run(fields), now)).toBe(note);
  });
});

describe('runActionErrorText', () => {
  it.each<[string, unknown, 'cancel' | 'restart', string]>([
    [
      '403 on a restart',
      http(403),
      'restart',
      'Stopping a run and asking a desk to start it again needs the manage permission in Brindlewick. The person who started it can still cancel it.',
    ],
    ['403 on a cancel', http(403), 'cancel', 'Only the person who started this run, the person who asked for it, or a manager can cancel it.'],
    ['409 with a detail', http(409, { detail: 'Run already ended.' }), 'cancel', 'Run already ended.'],
    ['409 without', http(409), 'restart', 'Brindlewick refused: the run has changed, or the desk does not accept work requests.'],
    ['400 with a detail', http(400, { desk: ['Unknown desk.'] }), 'restart', 'desk: Unknown desk.'],
    ['400 without', http(400), 'cancel', 'Brindlewick did not accept that.'],
    ['404 of an old service', http(404, { detail: 'No such API endpoint.' }), 'restart', 'This Brindlewick does not do this yet.'],
    ['404 with a detail', http(404, { detail: 'Gone.' }), 'cancel', 'Gone.'],
    ['404 without', http(404), 'cancel', 'The run is not found any more.'],
    ['500', http(500), 'cancel', "Brindlewick had a problem (500). Try again in a moment."],
    ['a network failure', network, 'cancel', "Can't reach Brindlewick. Check the connection; the app keeps trying."],
  ])('%s', (_case, failure, action, text) => {
    expect(runActionErrorText(failure, action)).toBe(text);
  });
});

describe('messageErrorText', () => {
  it.each<[string, unknown, string]>([
    ['403', http(403), 'Sending a message needs the manage permission in Brindlewick, or a personal key that has it.'],
    ['409 with a detail', http(409, 'The desk is busy.'), 'The desk is busy.'],
    [
      '409 without',
      http(409),
      'Brindlewick refused: only the person who started the run can write to it, and only while its desk accepts requests.',
    ],
    ['404 of an old service', http(404, { detail: 'No such API endpoint' }), 'This Brindlewick does not take messages yet.'],
    ['404 without', http(404), 'The run is not on record any more.'],
    ['another status with a detail', http(422, { detail: 'Too long.' }), 'Too long.'],
    ['a network failure', network, "Can't reach Brindlewick. Check the connection; the app keeps trying."],
  ])('%s', (_case, failure, text) => {
    expect(messageErrorText(failure)).toBe(text);
  });
});

describe('idempotency keys', () => {
  it('are made of the kind, the run, the time and a random number in base 36', () => {
    expect(restartKey(30, 1_700_000_000_000, 0.5)).toBe('restart-30-loyw3v28-89oqgw');
    expect(messageKey(30, 1_700_000_000_000, 0)).toBe('msg-30-loyw3v28-0');
  });

  it.each([
    [network, true],
    [http(500), true],
    [http(409), false],
    [http(400), false],
  ])('kept after %j: %s', (failure, kept) => {
    expect(keepsKey(failure)).toBe(kept);
  });
});

describe('restartBody', () => {
  it('names the desk by id only when the list told which desks are mine, and the folder when one is chosen', () => {
    const desk = { name: 'Studio', id: 4, byId: true };
    expect(restartBody({ desk, folder: '/w/app', choice: { model: 'opus', reliance: 2 }, reason: ' moved ', key: 'k' })).toEqual({
      desk: 'Studio',
      desk_id: 4,
      summary: 'moved',
      key: 'k',
      agent: '',
      reliance: 2,
      model: 'opus',
      effort: '',
      folder: '/w/app',
    });
    expect(restartBody({ desk: { ...desk, byId: false }, folder: '', choice: {}, reason: 'x', key: 'k' })).toEqual({
      desk: 'Studio',
      summary: 'x',
      key: 'k',
      agent: '',
      reliance: null,
      model: '',
      effort: '',
    });
  });
});
