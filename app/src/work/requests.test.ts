import { describe, expect, it } from 'vitest';
import type { SeenRequest } from './context';
import {
  addSeenRequest,
  isSharedRequest,
  parseWorkRequest,
  readSeenRequests,
  requestDecision,
  requestRefusalText,
  requestRunChoice,
  type FeedEvent,
  type RequestContext,
  type WorkRequest,
} from './requests';

const me = 1;
const colleague = 2;
const now = Date.parse('2026-05-01T12:00:00Z');
const minutesAgo = (minutes: number, seconds = 0) => new Date(now - minutes * 60_000 - seconds * 1000).toISOString();

const event = (fields: Partial<FeedEvent> = {}, data: Record<string, unknown> = {}): FeedEvent => ({
  id: 31,
  verb: 'work_requested',
  task: 7,
  project: 3,
  actor: me,
  to_value: 'Studio',
  at: minutesAgo(1),
  ...fields,
  data: { desk: 'Studio', requested_by: fields.actor === undefined ? me : fields.actor, agent: 'veldra', ...data },
});

const fromColleague = (data: Record<string, unknown> = {}) =>
  event({ actor: colleague }, { shared: true, desk_owner: me, requester: { id: colleague, name: 'Ana', email: 'ana@x' }, ...data });

const context = (fields: Partial<RequestContext> = {}): RequestContext => ({
  desk: 'Studio',
  accepts: true,
  shared: true,
  meId: me,
  now,
  seen: new Set(),
  ...fields,
});

describe('parseWorkRequest', () => {
  it('reads the request of a work_requested event', () => {
    expect(parseWorkRequest(fromColleague({ folder: '/src/a', model: 'm', effort: 'high', reliance: 3 }))).toEqual({
      id: 31,
      task: 7,
      project: 3,
      desk: 'Studio',
      agent: 'veldra',
      folder: '/src/a',
      model: 'm',
      effort: 'high',
      reliance: 3,
      by: colleague,
      at: minutesAgo(1),
      shared: true,
      deskOwner: me,
      requester: { id: colleague, name: 'Ana', email: 'ana@x' },
    });
  });

  it.each([
    ['another verb', event({ verb: 'work_message' })],
    ['no ticket', event({ task: null })],
    ['no desk anywhere', event({ to_value: null }, { desk: '' })],
    ['an asker other than the actor', event({ actor: me }, { requested_by: colleague })],
  ])('gives nothing for %s', (_name, e) => {
    expect(parseWorkRequest(e)).toBeNull();
  });

  it('takes the desk from to_value, the asker from the data, and drops a requester who is not the asker', () => {
    const request = parseWorkRequest(
      event({ actor: null }, { desk: '', requested_by: colleague, reliance: 9, requester: { id: 5, name: 'Bo' } }),
    );
    expect(request).toMatchObject({ desk: 'Studio', by: colleague, reliance: null, requester: null });
    expect(requestRunChoice(request as WorkRequest)).toEqual({ agent: 'veldra', reliance: null, model: null, effort: null });
  });
});

describe('requestDecision', () => {
  const mine = event();
  it.each([
    ['my own request', mine, {}, { act: true }],
    ['one already handled', mine, { seen: new Set([31]) }, { act: false, why: 'seen' }],
    ['one for another desk', mine, { desk: 'Laptop' }, { act: false, why: 'other-desk' }],
    ['one naming the desk with a trailing space', event({}, { desk: 'Studio ' }), {}, { act: true }],
    ['one while nobody is signed in', mine, { meId: null }, { act: false, why: 'signed-out' }],
    ['a colleague’s through my shared desk', fromColleague(), {}, { act: true }],
    ['a colleague’s while the desk is not shared', fromColleague(), { shared: false }, { act: false, why: 'not-offered' }],
    ['my own while the desk is not shared', mine, { shared: false }, { act: true }],
    ['a colleague’s not marked shared', fromColleague({ shared: false }), {}, { act: false, why: 'other-person' }],
    ['a colleague’s to another owner’s desk', fromColleague({ desk_owner: 9 }), {}, { act: false, why: 'other-person' }],
    ['one naming no asker', event({ actor: null }, { requested_by: null, shared: true, desk_owner: me }), {}, { act: false, why: 'other-person' }],
    ['one while requests are off', mine, { accepts: false }, { act: false, why: 'turned-off' }],
    ['one asked 10 minutes ago', event({ at: minutesAgo(10) }), {}, { act: true }],
    ['one asked 10 minutes and 1 second ago', event({ at: minutesAgo(10, 1) }), {}, { act: false, why: 'stale' }],
    ['one without a time', event({ at: undefined }), {}, { act: false, why: 'stale' }],
  ] as const)('%s', (_name, e, fields, decision) => {
    expect(requestDecision(parseWorkRequest(e) as WorkRequest, context(fields))).toEqual(decision);
  });

  it('knows a shared request only with my id, from someone else, with its requester', () => {
    const request = parseWorkRequest(fromColleague()) as WorkRequest;
    expect(isSharedRequest(request, me)).toBe(true);
    expect(isSharedRequest(request, null)).toBe(false);
    expect(isSharedRequest(request, colleague)).toBe(false);
  });
});

describe('requestRefusalText', () => {
  it.each([
    ['turned-off', '“Accept work requests from my phone” is off on Studio. Switch it on in Brindlewick Desktop\'s Settings there, then ask again.'],
    ['stale', 'Studio saw this request more than 10 minutes after it was asked, so it did not start it. Ask again.'],
    ['not-offered', 'Studio is no longer offered to everyone in the organization, so it did not start this. Ask its maintainer, or choose another desk.'],
    ['other-person', null],
  ] as const)('%s', (why, text) => {
    expect(requestRefusalText(why, 'Studio')).toBe(text);
  });
});

describe('the seen-requests record', () => {
  const entry = (id: number): SeenRequest => ({
    id,
    task: 7,
    key: '#7',
    title: '',
    desk: 'Studio',
    agent: '',
    at: '',
    seen_at: '',
    outcome: 'starting',
    why: null,
  });

  it('keeps 30, newest first, one entry per id', () => {
    let list: SeenRequest[] = [];
    for (let id = 1; id <= 31; id++) list = addSeenRequest(list, entry(id));
    expect(list).toHaveLength(30);
    expect(list.map((e) => e.id).slice(0, 2)).toEqual([31, 30]);
    expect(list.at(-1)?.id).toBe(2);
    list = addSeenRequest(list, { ...entry(20), outcome: 'started' });
    expect(list).toHaveLength(30);
    expect(list[0]).toMatchObject({ id: 20, outcome: 'started' });
  });

  it('reads only well-formed entries and takes unreadable text for none', () => {
    const stored = JSON.stringify([entry(1), { ...entry(2), outcome: 'lost' }, { ...entry(3), task: '7' }, 'x']);
    expect(readSeenRequests(stored).map((e) => e.id)).toEqual([1]);
    expect(readSeenRequests('{oops')).toEqual([]);
    expect(readSeenRequests(null)).toEqual([]);
    expect(readSeenRequests('{"id":1}')).toEqual([]);
  });
});
