import { describe, expect, it } from 'vitest';
import {
  addMessageAnswer,
  messageableSessions,
  messageDecision,
  messageFromRecord,
  messageKey,
  messageRefusalText,
  messageStateText,
  parseWorkMessage,
  queuedMessages,
  readMessageAnswers,
  type MessageAnswer,
  type MessageContext,
  type WorkMessage,
} from './messages';
import type { FeedEvent } from './requests';
import { newSession, resumedSession, type WorkSession } from './sessions';

const me = 1;
const colleague = 2;
const now = Date.parse('2026-05-01T12:00:00Z');

const run = (fields: Partial<WorkSession> = {}): WorkSession => ({
  ...newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/src/acme', agent: 'veldra', now }),
  conversation: 'c1',
  status: 'running',
  server_id: 40,
  server_conversation: 'c1',
  ...fields,
});

const event = (fields: Partial<FeedEvent> = {}, data: Record<string, unknown> = {}): FeedEvent => ({
  id: 51,
  verb: 'work_message',
  task: 7,
  actor: me,
  ...fields,
  data: { work: 40, desk: 'Studio', text: 'Also the footer', key: 'msg-40-x', requested_by: me, ...data },
});

const fromColleague = (data: Record<string, unknown> = {}) =>
  event({ actor: colleague }, { requested_by: colleague, shared: true, desk_owner: me, ...data });

const context = (fields: Partial<MessageContext> = {}): MessageContext => ({
  desk: 'Studio',
  accepts: true,
  shared: true,
  meId: me,
  seen: new Set(),
  sessions: [run()],
  ...fields,
});

describe('parseWorkMessage', () => {
  it('reads the message of a work_message event', () => {
    expect(parseWorkMessage(fromColleague())).toEqual({
      id: 51,
      work: 40,
      task: 7,
      desk: 'Studio',
      text: 'Also the footer',
      key: 'msg-40-x',
      by: colleague,
      shared: true,
      deskOwner: me,
    });
  });

  it.each([
    ['another verb', event({ verb: 'work_requested' })],
    ['no work record', event({}, { work: 0 })],
    ['no desk', event({}, { desk: '' })],
    ['a text of only spaces', event({}, { text: '   ' })],
    ['a sender other than the actor', event({ actor: me }, { requested_by: colleague })],
  ])('gives nothing for %s', (_name, e) => {
    expect(parseWorkMessage(e)).toBeNull();
  });
});

describe('messageFromRecord', () => {
  it('names the sender the record names, and nobody when it names none, never the run’s starter', () => {
    const record = { id: 9, work: 40, task: 7, desk: 'Studio', text: 'hi', state: 'queued' };
    expect(messageFromRecord({ ...record, requested_by: colleague })?.by).toBe(colleague);
    expect(messageFromRecord(record)?.by).toBeNull();
    expect(messageFromRecord({ ...record, id: '9' })).toBeNull();
  });
});

describe('messageDecision', () => {
  const mine = event();
  const unnamed = event({ actor: null }, { requested_by: null, shared: true, desk_owner: me });
  it.each([
    ['my own message', mine, {}, 'act'],
    ['one already answered', mine, { seen: new Set([51]) }, 'seen'],
    ['one for another desk', mine, { desk: 'Laptop' }, 'other-desk'],
    ['one while nobody is signed in', mine, { meId: null }, 'signed-out'],
    ['a colleague’s to my shared desk', fromColleague(), {}, 'act'],
    ['a colleague’s after the desk was un-shared', fromColleague(), { shared: false }, 'not-offered'],
    ['my own after the desk was un-shared', mine, { shared: false }, 'act'],
    ['a colleague’s not marked shared', fromColleague({ shared: false }), {}, 'other-person'],
    ['one naming no sender, on the shared desk', unnamed, {}, 'act'],
    ['one naming no sender after the desk was un-shared', unnamed, { shared: false }, 'not-offered'],
    ['one naming no sender, not marked shared', event({ actor: null }, { requested_by: null }), {}, 'other-person'],
    ['one while requests are off', mine, { accepts: false }, 'turned-off'],
    ['one for a run removed from this computer', mine, { sessions: [] }, 'no-session'],
    ['one for a run without a conversation', mine, { sessions: [run({ conversation: '' })] }, 'no-session'],
    ['one for the record of the ticket’s earlier run', mine, { sessions: [run({ conversation: 'c2' })] }, 'no-session'],
  ] as const)('%s', (_name, e, fields, expected) => {
    const decision = messageDecision(parseWorkMessage(e) as WorkMessage, context(fields));
    expect(decision.act ? 'act' : decision.why).toBe(expected);
    if (decision.act) expect(decision.session.server_id).toBe(40);
  });
});

describe('messageRefusalText', () => {
  it.each([
    ['turned-off', 'Studio no longer accepts requests from the phone (“Accept work requests from my phone” is off there).'],
    ['no-session', 'Studio has no record of this run any more, so the message could not be delivered.'],
    ['not-offered', 'Studio is no longer offered to everyone in the organization, so it did not deliver this message. Ask its maintainer.'],
    ['other-person', null],
  ] as const)('%s', (why, text) => {
    expect(messageRefusalText(why, 'Studio')).toBe(text);
  });
});

describe('which messages and sessions the desk looks at', () => {
  it('takes the queued messages of this desk, oldest first, equal times in id order', () => {
    const queued = queuedMessages(
      [
        { id: 4, desk: 'Studio ', state: 'queued', sent_at: '2026-05-01T10:00:00Z' },
        { id: 3, desk: 'Studio', state: 'queued', sent_at: '2026-05-01T10:00:00Z' },
        { id: 1, desk: 'Studio', state: 'queued', sent_at: '2026-05-01T11:00:00Z' },
        { id: 2, desk: 'Studio', state: 'delivered', sent_at: '2026-05-01T09:00:00Z' },
        { id: 5, desk: 'Laptop', state: 'queued', sent_at: '2026-05-01T09:00:00Z' },
      ],
      'Studio',
    );
    expect(queued.map((m) => m.id)).toEqual([3, 4, 1]);
  });

  it('looks at recorded sessions with a conversation whose last event is at most 7 days old', () => {
    const daysAgo = (days: number) => new Date(now - days * 86_400_000).toISOString();
    const sessions = [
      run({ task_id: 1, last_event_at: daysAgo(7) }),
      run({ task_id: 2, last_event_at: daysAgo(8) }),
      run({ task_id: 3, server_id: null }),
      run({ task_id: 4, conversation: '' }),
      run({ task_id: 5, conversation: 'c2' }),
    ];
    expect(messageableSessions(sessions, now).map((s) => s.task_id)).toEqual([1]);
  });

  it('resumes a session in its conversation', () => {
    const resumed = resumedSession(run({ status: 'failed', ended_at: 'x', error: 'gone' }), 'c2', now);
    expect(resumed).toMatchObject({ conversation: 'c2', status: 'running', ended_at: null, error: null, last_event_at: '2026-05-01T12:00:00.000Z' });
  });
});

describe('the answers record', () => {
  const answer = (id: number): MessageAnswer => ({ id, work: 40, state: 'delivered', reason: '', told: true, at: '' });

  it('keeps 200, the 201st pushing out the oldest', () => {
    let list: MessageAnswer[] = [];
    for (let id = 1; id <= 201; id++) list = addMessageAnswer(list, answer(id));
    expect(list).toHaveLength(200);
    expect([list[0].id, list.at(-1)?.id]).toEqual([201, 2]);
  });

  it('reads only well-formed answers', () => {
    const stored = JSON.stringify([answer(1), { ...answer(2), state: 'queued' }, { ...answer(3), work: null }]);
    expect(readMessageAnswers(stored).map((a) => a.id)).toEqual([1]);
    expect(readMessageAnswers('nope')).toEqual([]);
  });
});

describe('the sender’s side', () => {
  it('makes the message key like the request key', () => {
    expect(messageKey(40, 36, 0)).toBe('msg-40-10-0');
  });

  it.each([
    [{ state: 'queued', desk: 'Studio' }, 'Waiting for Studio'],
    [{ state: 'delivered', desk: 'Studio' }, 'Delivered on Studio'],
    [{ state: 'refused', desk: 'Studio', reason: 'TKH is closed' }, 'Not delivered: TKH is closed'],
    [{ state: 'refused', desk: 'Studio', reason: '' }, 'Not delivered: no reason given'],
  ])('reads %j as %s', (message, text) => {
    expect(messageStateText(message)).toBe(text);
  });
});
