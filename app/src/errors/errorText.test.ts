import { describe, expect, it } from 'vitest';
import { detailText, errorStatus, errorText, isCommandError, isNotSignedIn, orgSignInText } from './errorText';

const apiError = (kind: string, status: number, message: string, detail?: unknown) =>
  detail === undefined ? { kind, status, message } : { kind, status, message, detail };

describe('isCommandError', () => {
  it.each([
    [apiError('http', 404, 'not found'), true],
    [{ kind: 'timeout', message: 'TKH did not answer' }, true],
    [{ kind: null, message: null }, true],
    [{ kind: 'http' }, false],
    [null, false],
    ['http 404', false],
  ])('%j: %s', (value, expected) => {
    expect(isCommandError(value)).toBe(expected);
  });
});

describe('errorStatus', () => {
  it.each([
    ['an ApiError carries its status', apiError('http', 409, 'conflict'), 409],
    ['a network error has 0 whatever its message says', apiError('network', 0, 'HTTP 503 from proxy'), 0],
    ['a TKH error has none', { kind: 'failed', message: 'got 404' }, 0],
    ['a text with 404 as a word', 'the service answered 404 (not found)', 404],
    ['the first such number wins', 'retry after 500 then 404', 500],
    ['inside a longer number', 'error 4040', 0],
    ['right after a letter', 'code E404', 0],
    ['right after an underscore', 'http_404', 0],
    ['a status outside 4xx and 5xx', 'got 302', 0],
    ['an exception', new Error('request failed (503)'), 503],
    ['an object is read as its JSON text', { code: 401 }, 401],
    ['nothing', undefined, 0],
  ])('%s', (_name, value, expected) => {
    expect(errorStatus(value)).toBe(expected);
  });
});

describe('detailText', () => {
  it.each([
    ['null', null, ''],
    ['nothing', undefined, ''],
    ['a text', 'Bad title', 'Bad title'],
    ['a lone detail', { detail: 'Not allowed.' }, 'Not allowed.'],
    ['a detail with another member', { detail: 'Invalid.', title: ['Too long.'] }, 'Invalid.; title: Too long.'],
    ['a list of texts', ['One.', '', 'Two.'], 'One. Two.'],
    ['fields and non-field errors', { non_field_errors: ['Clash.'], due_date: ['Bad date.', 'In the past.'] }, 'Clash.; due_date: Bad date. In the past.'],
    ['an empty field is kept as a piece', { title: [], body: 'x' }, 'title: ; body: x'],
    ['a lone detail that is no text', { detail: ['a', 'b'] }, 'a b'],
    ['nested objects', { payload: { target: ['Unknown ticket.'] } }, 'payload: target: Unknown ticket.'],
    ['numbers and flags', [42, true], '42 true'],
  ])('%s', (_name, detail, expected) => {
    expect(detailText(detail)).toBe(expected);
  });
});

describe('errorText', () => {
  it.each([
    ['a plain text is shown unchanged', 'choose your organisation first', 'choose your organisation first'],
    ['an empty text', '', 'Something went wrong.'],
    ['nothing', undefined, 'Something went wrong.'],
    ['an exception without a message', new Error(''), 'Something went wrong.'],
    ['an exception', new Error('boom'), 'boom'],
    ['an object that is no command error', { code: 7 }, '{"code":7}'],
    ['refused', apiError('refused', 0, 'GET /api/secret/'), "This app doesn't make that request (GET /api/secret/)."],
    [
      'auth, an expired organisation sign-in',
      apiError('auth', 0, 'not signed in: the Quibb Sign-In for this organisation EXPIRED'),
      'Your sign-in for this organisation expired. Sign in again.',
    ],
    ['auth, not signed in', apiError('auth', 0, 'Not Signed In'), "You're not signed in."],
    ['auth, not signed in further on', apiError('auth', 0, 'key rejected: not signed in'), "You're not signed in."],
    ['auth, anything else', apiError('auth', 0, 'vault key unreadable'), 'Your sign-in needs attention: vault key unreadable'],
    ['network', apiError('network', 0, 'connection refused'), "Can't reach Brindlewick. Check the connection; the app keeps trying."],
    ['reply', apiError('reply', 200, 'expected JSON'), 'Brindlewick sent an answer this app could not read.'],
    ['app', apiError('app', 502, 'The deploy service is down.'), 'The deploy service is down.'],
    [
      'http 400 with field messages',
      apiError('http', 400, 'bad request', { title: ['This field may not be blank.'] }),
      "Brindlewick didn't accept that: title: This field may not be blank.",
    ],
    ['http 400 without a detail', apiError('http', 400, 'bad request'), "Brindlewick didn't accept that."],
    ['http 401', apiError('http', 401, 'unauthorized', { detail: 'Token revoked.' }), 'Brindlewick no longer accepts this sign-in. Sign in again.'],
    [
      'http 403 whatever its detail',
      apiError('http', 403, 'forbidden', { detail: 'Read-only key.' }),
      "Your sign-in isn't allowed to do that. A read-only key can look but not change.",
    ],
    ['http 404', apiError('http', 404, 'not found', { detail: 'No Task matches.' }), 'Not found. It may have been deleted, or it is not in your organisation.'],
    ['http 500', apiError('http', 500, 'oops', { detail: 'trace' }), 'Brindlewick had a problem (500). Try again in a moment.'],
    ['http 503', apiError('http', 503, 'unavailable'), 'Brindlewick had a problem (503). Try again in a moment.'],
    ['http 409 with a detail', apiError('http', 409, 'conflict', { detail: 'Key taken.' }), 'Brindlewick said 409: Key taken.'],
    ['http 409 without a detail', apiError('http', 409, 'Brindlewick answered 409'), 'Brindlewick answered 409'],
  ])('%s', (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });

  it.each([
    ['a TKH error shows its message', { kind: 'timeout', message: 'TKH did not answer in time' }, 'TKH did not answer in time'],
    ['an app error without words', apiError('app', 0, ''), 'Something went wrong.'],
  ])('%s', (_name, value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});

describe('orgSignInText', () => {
  it.each([
    [
      '401 with the service reason',
      apiError('http', 401, 'unauthorized', { detail: '  Token revoked.  ' }),
      'Acme',
      'Brindlewick no longer accepts this sign-in for Acme. Token revoked. Sign out and sign in again.',
    ],
    [
      '403 with a blank name and no reason',
      apiError('http', 403, 'forbidden'),
      '  ',
      "Brindlewick doesn't let this sign-in use This organisation. Sign out, or choose another organisation.",
    ],
    [
      '403 with a reason of blanks',
      apiError('http', 403, 'forbidden', { detail: '   ' }),
      'Acme',
      "Brindlewick doesn't let this sign-in use Acme. Sign out, or choose another organisation.",
    ],
    ['a status read from a text', 'HTTP 401 from the service', 'Acme', 'Brindlewick no longer accepts this sign-in for Acme. Sign out and sign in again.'],
    ['404 gives none', apiError('http', 404, 'not found'), 'Acme', undefined],
    ['a network failure gives none', apiError('network', 0, 'down'), 'Acme', undefined],
  ])('%s', (_name, value, name, expected) => {
    expect(orgSignInText(value, name)).toBe(expected);
  });
});

describe('isNotSignedIn', () => {
  it.each([
    [apiError('auth', 0, 'not signed in'), true],
    [apiError('auth', 0, 'NOT SIGNED IN: the Quibb sign-in for this organisation expired'), true],
    [apiError('auth', 0, 'key rejected: not signed in'), false],
    [apiError('http', 401, 'not signed in'), false],
    ['not signed in', false],
  ])('%j: %s', (value, expected) => {
    expect(isNotSignedIn(value)).toBe(expected);
  });
});
