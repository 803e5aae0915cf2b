import { describe, expect, it } from 'vitest';
import {
  aiAskText,
  aiErrorText,
  aiFailedText,
  aiProgressText,
  aiResultText,
  duplicatesAsk,
  formatTokens,
  groomAsk,
  type AiAsk,
} from './aiText';

describe('groomAsk', () => {
  it('keeps the first ten distinct tickets and counts how many were asked for', () => {
    expect(groomAsk([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 2], 'x')).toEqual({
      kind: 'groom',
      targets: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
      what: 'x',
      asked: 10,
    });
    expect(groomAsk([12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1], 'x')).toMatchObject({ targets: [12, 11, 10, 9, 8, 7, 6, 5, 4, 3], asked: 12 });
  });
});

const one = groomAsk([42], 'ZEX-42');
const three = groomAsk([1, 2, 3], '3 selected tickets');
const dups = duplicatesAsk('project', 31, 'Push');

describe('the job texts', () => {
  it.each<[AiAsk, string[] | undefined, string]>([
    [one, ['m-1', 'm-2'], 'Groom ZEX-42 with our model (m-2)?'],
    [three, undefined, 'Groom 3 tickets with our model?'],
    [dups, [], 'Find duplicates in Push with our model?'],
  ])('asks %j', (ask, models, expected) => {
    expect(aiAskText(ask, { month: { models } })).toBe(expected);
  });

  const minute = 60_000;
  const now = Date.parse('2026-12-01T10:00:00Z');
  it.each<[AiAsk, string | undefined, string | undefined, string]>([
    [dups, 'running', new Date(now - 5 * minute).toISOString(), 'Finding duplicates in Push · about 1 min'],
    [three, 'queued', undefined, 'Grooming 3 · waiting its turn · about 2 min'],
    [groomAsk([1, 2, 3, 4, 5, 6, 7], 'x'), 'running', new Date(now - minute).toISOString(), 'Grooming 7 · about 3 min'],
    [one, 'running', new Date(now).toISOString(), 'Grooming ZEX-42 · about 1 min'],
  ])('shows the progress of %j', (ask, status, created, expected) => {
    expect(aiProgressText(ask, { id: 1, status, created }, now)).toBe(expected);
  });

  it.each<[AiAsk, number | undefined, string, string, boolean]>([
    [one, 3, 'ZEX-42 groomed', '3 suggestions', true],
    [one, 1, 'ZEX-42 groomed', '1 suggestion', true],
    [three, 0, '3 tickets groomed', 'No suggestions: nothing to change.', false],
    [dups, 2, 'Duplicates in Push', '2 possible pairs to review', true],
    [dups, 1, 'Duplicates in Push', '1 possible pair to review', true],
    [dups, undefined, 'Duplicates in Push', 'Nothing looks duplicated.', false],
  ])('announces %j with %j suggestions', (ask, proposals, title, body, found) => {
    expect(aiResultText(ask, { id: 1, status: 'done', usage: proposals === undefined ? null : { proposals } })).toEqual({ title, body, found });
  });

  it.each<[AiAsk, string | null, string, string]>([
    [one, 'Out of memory', 'Grooming ZEX-42 failed', 'Out of memory'],
    [dups, null, 'Finding duplicates in Push failed', 'Our model did not finish. Try again later.'],
  ])('announces a failure of %j', (ask, error, title, body) => {
    expect(aiFailedText(ask, { id: 1, status: 'failed', error })).toEqual({ title, body });
  });
});

describe('aiErrorText', () => {
  const http = (status: number, detail?: unknown) => ({ kind: 'http', status, message: `HTTP ${status}`, detail });
  it.each<[string, unknown, string]>([
    ['the network', { kind: 'network', status: 0, message: 'down' }, "Can't reach brindle.fenwharf.cloud. Try again in a moment."],
    ['the web-app gate', { kind: 'app', status: 0, message: 'AI is reached through …' }, 'AI is reached through …'],
    ['429 with a detail', http(429, { detail: 'Limit of 5 reached.' }), 'Limit of 5 reached.'],
    ['429', http(429), "Your organisation has used today's AI jobs. More are available tomorrow (the day turns at midnight UTC)."],
    ['503', http(503, { detail: 'off' }), "AI isn't configured on this server."],
    ['401', http(401), 'Your sign-in has expired. Sign in again.'],
    ['403', http(403), "You don't have access to Brindlewick's AI in this organisation."],
    ['400 with a detail', http(400, { kind: ['Unknown kind.'] }), 'kind: Unknown kind.'],
    ['400', http(400), "Brindlewick's AI didn't accept that request."],
    ['404', http(404), 'This AI job is gone.'],
    ['500', http(502), 'brindle.fenwharf.cloud had a problem (502). Try again in a moment.'],
    ['another status', http(418), 'The AI job could not be started.'],
  ])('%s', (_name, error, expected) => {
    expect(aiErrorText(error)).toBe(expected);
  });
});

describe('formatTokens', () => {
  it.each([
    [1_250_000, '1.3 M'],
    [1_000_000, '1 M'],
    [999, '999'],
    [1_499, '1 k'],
    [41_500, '42 k'],
  ])('%i reads %s', (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });
});
