import { describe, expect, it } from 'vitest';
import { newSession, type WorkSession } from './sessions';
import { cancelComment, deletedComment, failureComment, recordWrites, suggestionWrite } from './writes';

const base = newSession({ task_id: 7, key: 'ACME-7', title: 'Fix login', project_id: 3, window_path: '/w', agent: 'veldra', now: 0 });

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return { ...base, conversation: 'c1', agent_name: 'Veldra', status: 'running', ...fields };
}

const plainRecord = { desk: 'this computer', agent: 'Veldra', conversation: 'c1', title: 'ACME-7: Fix login' };
const record = { method: 'POST', path: '/api/tickets/7/work/', body: plainRecord, label: 'work record', record: 'c1' };
const status = (body: object) => ({ method: 'PATCH', path: '/api/work/{session}/', body, label: 'work status', record: 'c1' });

describe('recordWrites', () => {
  /** Sessions as the store shows them once c1's record was made, or (`unlinked`) not. */
  const linked = (fields: Partial<WorkSession> = {}) => session({ server_id: 40, server_conversation: 'c1', ...fields });
  const unlinked = session;
  const cases: [string, WorkSession | null, WorkSession, object[]][] = [
    ['a new session still starting', null, linked({ conversation: '', status: 'starting' }), []],
    ['the conversation arrives running', linked({ conversation: '', status: 'starting' }), linked(), [record]],
    ['waiting after running', linked(), linked({ status: 'waiting' }), [status({ status: 'waiting' })]],
    ['waiting again', linked({ status: 'waiting' }), linked({ status: 'waiting' }), []],
    ['running after offline, both recorded running', linked({ status: 'offline' }), linked(), []],
    ['paused records nothing', linked(), linked({ status: 'paused' }), []],
    [
      'done with its summary uncut',
      linked(),
      linked({ status: 'done', summary: 's'.repeat(400) }),
      [status({ status: 'done', summary: 's'.repeat(400) })],
    ],
    [
      'cancelled with its error cut to 300',
      linked(),
      linked({ status: 'cancelled', error: 'e'.repeat(400) }),
      [status({ status: 'cancelled', summary: 'e'.repeat(300) })],
    ],
    [
      'cancelled by a person, without the notice the session showed before',
      linked({ error: 'cannot write /home/ada/.local/share/brindle/work.json: No space left on device' }),
      linked({ status: 'cancelled', error: 'cannot write /home/ada/.local/share/brindle/work.json: No space left on device' }),
      [status({ status: 'cancelled' })],
    ],
    [
      'cancelled with the reason it came with, replacing an older error',
      linked({ error: 'outcome comment was not written: refused' }),
      linked({ status: 'cancelled', error: 'The conversation was deleted in TKH.' }),
      [status({ status: 'cancelled', summary: 'The conversation was deleted in TKH.' })],
    ],
    ['failed without a summary', linked(), linked({ status: 'failed', error: 'boom', summary: 'x' }), [status({ status: 'failed' })]],
    ['a fresh conversation while running', linked(), linked({ conversation: 'c2' }), [{ ...record, body: { ...plainRecord, conversation: 'c2' }, record: 'c2' }]],
    ['a conversation whose record is on its way', unlinked({ pending_writes: [record] }), linked({ status: 'waiting' }), [status({ status: 'waiting' })]],
    ['a conversation whose record was given up', unlinked({ record_error: 'Refused.' }), linked({ status: 'waiting' }), [status({ status: 'waiting' })]],
    ['a conversation whose record the store neither made nor has on its way', unlinked(), linked(), [record]],
    [
      'a conversation whose record the store lacks, already done',
      unlinked({ server_conversation: 'c0', status: 'done' }),
      linked({ status: 'done', summary: 'Fixed.' }),
      [record, status({ status: 'done', summary: 'Fixed.' })],
    ],
    [
      'a new conversation already waiting',
      null,
      linked({ status: 'waiting' }),
      [record, status({ status: 'waiting' })],
    ],
  ];
  it.each(cases)('%s', (_name, previous, next, writes) => {
    expect(recordWrites(previous, next)).toEqual(writes);
  });

  it('cuts the record body and adds the run settings that are set', () => {
    const [write] = recordWrites(
      null,
      session({
        desk: 'd'.repeat(130),
        agent_name: '',
        agent: 'a'.repeat(50),
        conversation: 'c'.repeat(210),
        title: 't'.repeat(310),
        reliance: 0,
        model: 'opus',
        effort: '',
        run_note: 'n'.repeat(310),
      }),
    );
    expect(write.body).toEqual({
      desk: 'd'.repeat(120),
      agent: 'a'.repeat(40),
      conversation: 'c'.repeat(200),
      title: `ACME-7: ${'t'.repeat(292)}`,
      reliance: 0,
      model: 'opus',
      run_note: 'n'.repeat(300),
    });
    expect(recordWrites(null, session({ agent_name: '', agent: '' }))[0].body).toMatchObject({ agent: 'agent' });
  });

  it('records an autopilot claim or a request, falling back to the plain record', () => {
    const fallback = { method: 'POST', path: '/api/tickets/7/work/', body: plainRecord, label: 'work record' };
    const [claimed] = recordWrites(null, session({ trigger: 'autopilot', claim: 9, claim_desk: null }));
    expect(claimed).toEqual({ ...record, body: { ...plainRecord, claim: 9 }, fallback });
    const [atDesk] = recordWrites(null, session({ claim: 9, claim_desk: 4, request: 5 }));
    expect(atDesk.body).toEqual({ ...plainRecord, claim: 9, desk_id: 4 });
    const [requested] = recordWrites(null, session({ request: 5 }));
    expect(requested).toEqual({ ...record, body: { ...plainRecord, request: 5 }, fallback });
  });
});

describe('suggestionWrite', () => {
  it('proposes the spin-off and falls back to a comment listing it alone', () => {
    const item = { title: 'T'.repeat(210), description: '', why: 'because' };
    expect(suggestionWrite(session({ server_id: 12, server_conversation: 'c1' }), item)).toEqual({
      method: 'POST',
      path: '/api/proposals/',
      body: {
        task: 7,
        kind: 'create_ticket',
        payload: { title: 'T'.repeat(200) },
        rationale: 'because',
        source: { kind: 'conversation', conversation: 'c1', agent: 'Veldra', work_session: 12 },
      },
      label: 'suggestion',
      fallback: {
        method: 'POST',
        path: '/api/tasks/7/comments/',
        body: { body: `Proposed new work\n\n1. ${'T'.repeat(210)} — because` },
        label: 'proposals comment',
      },
    });
    const described = suggestionWrite(session(), { title: 'a', description: 'b', why: '' }).body as { payload: unknown; source: object };
    expect(described.payload).toEqual({ title: 'a', description: 'b' });
    expect(described.source).not.toHaveProperty('work_session');
  });

  it('names no work record while the run has none of its own, the ticket’s earlier run having one', () => {
    const write = suggestionWrite(session({ server_id: 12, server_conversation: 'c0' }), { title: 'a', description: '', why: '' });
    expect((write.body as { source: object }).source).not.toHaveProperty('work_session');
  });
});

describe('run comments', () => {
  it.each([
    [failureComment('Veldra', 'TKH went away.'), 'via TKH · Veldra\n\nWork on this ticket did not finish: TKH went away.'],
    [cancelComment(''), 'via TKH · agent\n\nWork on this ticket was cancelled.'],
    [deletedComment('Veldra'), 'via TKH · Veldra\n\nWork on this ticket was cancelled: its conversation was deleted in TKH.'],
  ])('%s', (text, expected) => expect(text).toBe(expected));
});
