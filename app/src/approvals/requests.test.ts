import { describe, expect, it } from 'vitest';
import { cursorOf, feedTouchesInbox, pendingNewestFirst, type ApprovalRequest } from './requests';

describe('feedTouchesInbox', () => {
  it.each([
    ['no events', [], false],
    ['only other kinds', [{ kind: 'viewed' }, { kind: 'device_enrolled' }], false],
    ['a kind that is no text', [{ kind: 7 }, null, 'created'], false],
    ['a new request', [{ kind: 'viewed' }, { kind: 'created' }], true],
    ['a decision', [{ kind: 'decided' }], true],
    ['an expiry', [{ kind: 'expired' }], true],
    ['a withdrawal', [{ kind: 'withdrawn' }], true],
  ])('%s: %s', (_name, events, touches) => {
    expect(feedTouchesInbox(events)).toBe(touches);
  });
});

describe('pendingNewestFirst', () => {
  const request = (id: string, fields: Partial<ApprovalRequest> = {}): ApprovalRequest => ({ id, status: 'pending', ...fields });

  it('keeps only the waiting requests, newest first, those without a creation time last', () => {
    const requests = [
      request('undated'),
      request('old', { created_at: '2026-12-01T08:00:00Z' }),
      request('answered', { created_at: '2026-12-09T08:00:00Z', status: 'decided' }),
      request('new', { created_at: '2026-12-02T08:00:00Z' }),
      request('not a text', { created_at: 7 }),
      request('expired', { status: 'expired' }),
    ];
    expect(pendingNewestFirst(requests).map((r) => r.id)).toEqual(['new', 'old', 'undated', 'not a text']);
  });
});

describe('cursorOf', () => {
  it.each([
    ['a whole number', { cursor: 42 }, 42],
    ['zero', { cursor: 0 }, 0],
    ['a fraction', { cursor: 4.5 }, null],
    ['a negative number', { cursor: -3 }, null],
    ['a number past exact integers', { cursor: 2 ** 60 }, null],
    ['a text', { cursor: '42' }, null],
    ['no cursor', {}, null],
    ['no object', [42], null],
  ])('%s', (_name, reply, cursor) => {
    expect(cursorOf(reply)).toBe(cursor);
  });
});
