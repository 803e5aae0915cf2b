import { describe, expect, it } from 'vitest';
import {
  applyConversationStatus,
  applyGates,
  applyServerRun,
  applyTurn,
  cancelSession,
  failSession,
  finishSession,
  finishedLine,
  gateText,
  hasRetries,
  idemKey,
  newSession,
  reconcileWithTkh,
  isFinishedTurn,
  resumedSession,
  resumesRun,
  textDigest,
  serverStatus,
  sessionsToCheck,
  turnPreview,
  type ConversationRow,
  type WorkSession,
} from './sessions';

const t0 = Date.parse('2026-03-04T05:06:07.089Z');
const later = t0 + 90_000;
const laterIso = new Date(later).toISOString();

const fresh = newSession({
  task_id: 7,
  key: 'ACME-7',
  title: 'Fix login',
  project_id: 3,
  window_path: '/home/r/acme',
  agent: 'veldra',
  now: t0,
});

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return { ...fresh, conversation: 'c1', server_conversation: 'c1', window: 'w1', status: 'running', ...fields };
}

describe('newSession', () => {
  it('starts a ticket’s session with its first values', () => {
    expect(fresh).toMatchObject({
      task_id: 7,
      key: 'ACME-7',
      conversation: '',
      window: '',
      agent_name: '',
      desk: 'this computer',
      status: 'starting',
      started_at: '2026-03-04T05:06:07.089Z',
      last_event_at: '2026-03-04T05:06:07.089Z',
      ended_at: null,
      proposals: 0,
      pending_writes: [],
      idem_key: 'brindle-7-20260304050607',
      server_id: null,
      reliance: null,
      model: '',
      run_note: '',
    });
    expect('request' in fresh).toBe(false);
  });

  it('keys a ticket without a key by its id and takes the desk label', () => {
    const s = newSession({ task_id: 12, title: 't', project_id: null, window_path: '/x', agent: 'a', desk: 'Robin’s desk' });
    expect([s.key, s.desk]).toEqual(['#12', 'Robin’s desk']);
  });

  it('makes the idempotency key from the start to the second', () => {
    expect(idemKey(5, '1999-12-31T23:59:58.999Z')).toBe('brindle-5-19991231235958');
  });
});

describe('serverStatus', () => {
  it.each([
    ['starting', null],
    ['running', 'running'],
    ['offline', 'running'],
    ['waiting', 'waiting'],
    ['paused', null],
    ['done', 'done'],
    ['failed', 'failed'],
    ['cancelled', 'cancelled'],
    ['hasOwnProperty', null],
  ])('%s', (status, expected) => {
    expect(serverStatus(status)).toBe(expected);
  });
});

const needsYou = (body: string) => ({ type: 'notify', kind: 'needs-you', title: 'ACME-7 Fix login', body });
const agentTurn = { role: 'agent', stopReason: 'end_turn', blocks: [{ kind: 'text', text: 'ok' }] };
const cutTurn = { ...agentTurn, stopReason: 'cancelled' };

describe('applyConversationStatus', () => {
  type Case = [string, Partial<WorkSession>, ConversationRow, object | null, Partial<WorkSession>, object[]];
  const cases: Case[] = [
    ['busy runs', { status: 'starting' }, { id: 'c1', status: 'busy' }, null, { status: 'running' }, []],
    ['busy with a request waits and asks', { status: 'running', preview: 'Shall I?' }, { id: 'c1', status: 'busy', waiting: 1 }, null, { status: 'waiting' }, [needsYou('Shall I?')]],
    ['a request without a preview asks for permission', { status: 'running' }, { id: 'c1', status: 'starting', waiting: 2 }, null, { status: 'waiting' }, [needsYou('TKH is asking for permission.')]],
    ['already waiting asks nothing more', { status: 'waiting' }, { id: 'c1', status: 'busy', waiting: 2 }, null, { status: 'waiting' }, []],
    ['offline counts as running', { status: 'offline' }, { id: 'c1', status: 'busy' }, null, { status: 'running' }, []],
    ['idle after an agent turn finishes', { status: 'running', last_turn: 4 }, { id: 'c1', status: 'idle' }, agentTurn, { status: 'running' }, [{ type: 'finish', turn: 4 }]],
    ['idle without a turn changes nothing', { status: 'running' }, { id: 'c1', status: 'idle' }, null, { status: 'running' }, []],
    ['idle after a turn cut short at a cancel ends the run with it', { status: 'running', last_turn: 4 }, { id: 'c1', status: 'idle' }, cutTurn, { status: 'cancelled', error: 'The agent was stopped in TKH.', ended_at: laterIso }, []],
    ['idle after a cut turn while paused ends the run too', { status: 'paused' }, { id: 'c1', status: 'idle' }, cutTurn, { status: 'cancelled', ended_at: laterIso }, []],
    ['idle after a cut turn while starting does not end it', { status: 'starting' }, { id: 'c1', status: 'idle' }, cutTurn, { status: 'starting', ended_at: null }, []],
    ['idle after a user turn changes nothing', { status: 'waiting' }, { id: 'c1', status: 'idle' }, { role: 'user', stopReason: 'x' }, { status: 'waiting' }, []],
    ['idle while paused runs again', { status: 'paused' }, { id: 'c1', status: 'idle' }, null, { status: 'running' }, []],
    ['idle while paused after a finished turn finishes with turn 0', { status: 'paused' }, { id: 'c1', status: 'idle' }, agentTurn, { status: 'paused' }, [{ type: 'finish', turn: 0 }]],
    ['idle while starting does not finish', { status: 'starting' }, { id: 'c1', status: 'idle' }, agentTurn, { status: 'starting' }, []],
    ['failed takes the row’s error', { status: 'running' }, { id: 'c1', status: 'failed', error: 'quota' }, null, { status: 'failed', error: 'quota', ended_at: laterIso }, [{ type: 'notify', kind: 'failed', title: 'ACME-7 Fix login', body: 'quota' }]],
    ['stopped without an error', { status: 'waiting' }, { id: 'c1', status: 'stopped' }, null, { status: 'failed', error: 'The agent was stopped in TKH.' }, [{ type: 'notify', kind: 'failed', title: 'ACME-7 Fix login', body: 'The agent was stopped in TKH.' }]],
    ['exited without an error', { status: 'running' }, { id: 'c1', status: 'exited' }, null, { status: 'failed', error: 'The agent exited.' }, [{ type: 'notify', kind: 'failed', title: 'ACME-7 Fix login', body: 'The agent exited.' }]],
    ['dormant pauses', { status: 'running' }, { id: 'c1', status: 'dormant' }, null, { status: 'paused' }, []],
    ['an unknown status only touches time and preview', { status: 'running' }, { id: 'c1', status: 'thinking', preview: { role: 'agent', text: 'hm' } }, null, { status: 'running', preview: 'hm', last_event_at: laterIso }, []],
    ['a user preview is not taken', { status: 'running', preview: 'old' }, { id: 'c1', status: 'busy', preview: { role: 'user', text: 'new' } }, null, { preview: 'old' }, []],
    ['a done session gets busy: running again', { status: 'done', ended_at: 'x' }, { id: 'c1', status: 'busy' }, null, { status: 'running', ended_at: null }, []],
    ['a done session with a waiting request', { status: 'done', ended_at: 'x' }, { id: 'c1', status: 'starting', waiting: 1 }, null, { status: 'waiting', ended_at: null }, [needsYou('TKH is asking for permission.')]],
    ['a done session gets busy with a turn past its outcome: running again', { status: 'done', ended_at: 'x', finished_turn: 2, finished_digest: 'd' }, { id: 'c1', status: 'busy', turns: 4 }, null, { status: 'running', ended_at: null }, []],
  ];

  it.each(cases)('%s', (_name, before, row, turn, after, effects) => {
    const moved = applyConversationStatus(session(before), row, turn, later);
    expect(moved.session).toMatchObject({ last_event_at: laterIso, ...after });
    expect(moved.effects).toEqual(effects);
  });

  it.each(['done', 'failed', 'cancelled'])('a %s session is left alone by an idle row', (status) => {
    const before = session({ status, ended_at: 'x' });
    const moved = applyConversationStatus(before, { id: 'c1', status: 'idle' }, agentTurn, later);
    expect(moved.session).toBe(before);
    expect(moved.effects).toEqual([]);
  });

  const atOutcome = { finished_turn: 2, finished_digest: 'd', last_turn: 2 };
  it.each([
    ['a done run told busy', { status: 'done', ended_at: 'x', ...atOutcome }, 'busy'],
    ['a run waiting for its owner told busy', { status: 'waiting', summary: 'Paused: the owner is back', ...atOutcome }, 'busy'],
    ['a run waiting for its owner told idle', { status: 'waiting', summary: 'Paused: the owner is back', ...atOutcome }, 'idle'],
  ])('leaves %s while TKH counts no turn past its outcome', (_name, fields, status) => {
    const before = session(fields);
    const moved = applyConversationStatus(before, { id: 'c1', status, turns: 3 }, agentTurn, later);
    expect(moved).toEqual({ session: before, effects: [] });
  });

  it('leaves a done run stored before its finish kept its turn while TKH counts one turn past its last, but not two', () => {
    const before = session({ status: 'done', ended_at: 'x', last_turn: 2 });
    expect(applyConversationStatus(before, { id: 'c1', status: 'busy', turns: 4 }, null, later).session).toBe(before);
    expect(applyConversationStatus(before, { id: 'c1', status: 'busy', turns: 5 }, null, later).session.status).toBe('running');
  });

  it('does not revive a failed session on busy', () => {
    const before = session({ status: 'failed' });
    expect(applyConversationStatus(before, { id: 'c1', status: 'busy' }, null, later).session).toBe(before);
  });
});

describe('resumesRun', () => {
  const endedIso = new Date(t0 + 60_000).toISOString();
  const ended = (status: string, fields: Partial<WorkSession> = {}) => session({ status, ended_at: endedIso, last_turn: 2, ...fields });
  const turn = (role: string, at?: number) => ({ role, blocks: [], ...(at === undefined ? {} : { at: new Date(at).toISOString() }) });

  it.each([
    ['the person writes after the end', ended('cancelled'), 3, turn('user', later), true],
    ['the person writes in a failed run', ended('failed'), 3, turn('user', later), true],
    ['the person writes in a done run', ended('done'), 3, turn('user', later), true],
    ['the agent writes after a cancel', ended('cancelled'), 3, turn('agent', later), false],
    ['a person turn written before the end is told late', ended('cancelled'), 3, turn('user', t0), false],
    ['a person turn written the moment it ended', ended('cancelled'), 3, turn('user', t0 + 60_000), false],
    ['no time told: a person turn past the run’s last', ended('cancelled'), 3, turn('user'), true],
    ['no time told: a person turn the run already had', ended('cancelled'), 2, turn('user'), false],
    ['a run ended at a turn TKH cut short: a person turn past it, whenever written', ended('cancelled', { error: 'The agent was stopped in TKH.' }), 3, turn('user', t0), true],
    ['a run ended at a turn TKH cut short: a person turn it already had', ended('cancelled', { error: 'The agent was stopped in TKH.' }), 2, turn('user', later), false],
    ['the brief, whenever it is told', ended('cancelled', { last_turn: null }), 0, turn('user', later), false],
    ['a live run', session(), 3, turn('user', later), false],
    ['a paused run', session({ status: 'paused' }), 3, turn('user', later), false],
    ['an ended run with no conversation', ended('failed', { conversation: '' }), 3, turn('user', later), false],
    ['the person writes past a done run’s finished turn, though TKH wrote it before the finish', ended('done', { finished_turn: 2 }), 3, turn('user', t0), true],
    ['a person turn a done run had before its finished turn', ended('done', { last_turn: 3, finished_turn: 3 }), 2, turn('user', later), false],
  ])('%s', (_name, before, index, written, resumes) => {
    expect(resumesRun(before, index, written)).toBe(resumes);
  });
});

describe('isFinishedTurn', () => {
  const digest = textDigest('Run 1 tidy.');
  it.each([
    ['nothing finished yet', session(), 2, 'Run 1 tidy.', false],
    ['the finished turn, the same text', session({ finished_turn: 2, finished_digest: digest }), 2, 'Run 1 tidy.', true],
    ['the finished turn written again with other text', session({ finished_turn: 2, finished_digest: digest }), 2, 'Run 1, again.', false],
    ['the finished turn, its text not read', session({ finished_turn: 2, finished_digest: digest }), 2, undefined, true],
    ['a turn before the finished one', session({ finished_turn: 2, finished_digest: digest }), 1, 'Other.', true],
    ['a turn after the finished one', session({ finished_turn: 2, finished_digest: digest }), 3, 'Run 1 tidy.', false],
    ['a done run stored before its finish kept the turn: its last turn', session({ status: 'done', last_turn: 2 }), 2, 'Any.', true],
  ])('%s', (_name, stored, index, text, finished) => {
    expect(isFinishedTurn(stored, index, text)).toBe(finished);
  });

  it('is kept when the run is taken up again, and when TKH reopens a done run', () => {
    const done = session({ status: 'done', last_turn: 2, ended_at: laterIso });
    expect(resumedSession(done, 'c1').finished_turn).toBe(2);
    expect(resumedSession(done, 'c2').finished_turn).toBeNull();
    expect(applyConversationStatus(done, { id: 'c1', status: 'busy' }).session.finished_turn).toBe(2);
  });

  it('covers every turn before the person’s that took up a done run stored before its finish kept the turn', () => {
    const stored = session({ status: 'done', last_turn: 2, ended_at: laterIso });
    expect(resumedSession(stored, 'c1', later, 4).finished_turn).toBe(3);
    expect(resumedSession({ ...stored, finished_turn: 2, finished_digest: 'd' }, 'c1', later, 4).finished_turn).toBe(2);
  });
});

describe('turnPreview and applyTurn', () => {
  it.each([
    [{ blocks: [{ kind: 'text', text: 'first' }, { kind: 'text', text: '**Fixed** the `login`\n\n> done' }, { kind: 'tool', text: 'ls' }] }, 'Fixed the login done'],
    [{ blocks: [{ kind: 'text', text: 'keep' }, { kind: 'text', text: '```\ncode\n```' }] }, 'keep'],
    [{ blocks: [{ kind: 'text', text: 'before ```unclosed code' }] }, 'before'],
    [{ blocks: [{ kind: 'text', text: 'x'.repeat(141) }] }, `${'x'.repeat(139)}…`],
    [{ blocks: [{ kind: 'text', text: 'x'.repeat(140) }] }, 'x'.repeat(140)],
    [{ blocks: [{ kind: 'thought', text: 'hm' }] }, null],
    [{}, null],
  ])('%j', (turn, expected) => {
    expect(turnPreview(turn)).toBe(expected);
  });

  it('records the turn and takes an agent turn’s preview, leaving the status', () => {
    const moved = applyTurn(session({ status: 'waiting', preview: 'old' }), 5, agentTurn, later);
    expect(moved).toMatchObject({ status: 'waiting', last_turn: 5, preview: 'ok', last_event_at: laterIso });
    expect(applyTurn(session({ preview: 'old' }), 6, { role: 'user', blocks: [{ kind: 'text', text: 'hi' }] }, later).preview).toBe('old');
    expect(applyTurn(session({ preview: 'old' }), 6, { role: 'agent', blocks: [] }, later).preview).toBe('old');
  });

  it('leaves the run as it is for a turn told after a later one it holds, as one before a cancel', () => {
    const cancelled = session({ status: 'cancelled', last_turn: 4, preview: 'old' });
    expect(applyTurn(cancelled, 2, agentTurn, later)).toBe(cancelled);
    expect(applyTurn(cancelled, 4, agentTurn, later)).toMatchObject({ last_turn: 4, preview: 'ok' });
  });
});

describe('gateText and applyGates', () => {
  it.each([
    [{ commands: [{ command: 'npm test' }], edits: [{ path: 'a.ts' }] }, 'Allow npm test?'],
    [{ commands: [{ command: 'x'.repeat(100) }] }, `Allow ${'x'.repeat(79)}…?`],
    [{ commands: [{ command: 'y'.repeat(80) }] }, `Allow ${'y'.repeat(80)}?`],
    [{ commands: [], edits: [{ path: 'src/a.ts' }] }, 'Allow an edit to src/a.ts?'],
    [{ commands: [], edits: [] }, null],
    [null, null],
  ])('%j', (gates, expected) => {
    expect(gateText(gates)).toBe(expected);
  });

  const gates = { commands: [{ command: 'rm -rf build' }] };

  it('waits on a gate, asking once', () => {
    const moved = applyGates(session(), gates, later);
    expect(moved.session).toMatchObject({ status: 'waiting', preview: 'Allow rm -rf build?', last_event_at: laterIso });
    expect(moved.effects).toEqual([{ type: 'gate', gates }, needsYou('Allow rm -rf build?')]);
    expect(applyGates(moved.session, gates, later).effects).toEqual([{ type: 'gate', gates }]);
  });

  it('runs again once no gate is left; leaves others and ended sessions alone', () => {
    expect(applyGates(session({ status: 'waiting' }), {}, later)).toMatchObject({ session: { status: 'running', last_event_at: laterIso }, effects: [] });
    const running = session();
    expect(applyGates(running, {}, later).session).toBe(running);
    const done = session({ status: 'done' });
    expect(applyGates(done, gates, later)).toEqual({ session: done, effects: [] });
  });
});

describe('ending a session', () => {
  it.each([
    [{ summary: 'S', movedTo: 'Review', proposals: 2 }, 'Done in 2 min · moved to Review · summary posted · 2 proposals'],
    [{ summary: null, movedTo: null, proposals: 1 }, 'Done in 2 min · no summary block · 1 proposal'],
    [{ summary: '', movedTo: null, proposals: 0 }, 'Done in 2 min · no summary block'],
  ])('finishSession %j', (input, body) => {
    const moved = finishSession(session(), { ...input, now: t0 + 100_000 });
    expect(moved.session).toMatchObject({ status: 'done', summary: input.summary, moved_to: input.movedTo, proposals: input.proposals });
    expect(moved.session.ended_at).toBe(moved.session.last_event_at);
    expect(moved.effects).toEqual([{ type: 'notify', kind: 'finished', title: 'ACME-7 Fix login', body }]);
  });

  it('fails and cancels with the end time, a cancel owing the stop of its agent', () => {
    expect(failSession(session(), 'boom', later)).toEqual({
      session: { ...session(), status: 'failed', error: 'boom', ended_at: laterIso, last_event_at: laterIso },
      effects: [{ type: 'notify', kind: 'failed', title: 'ACME-7 Fix login', body: 'boom' }],
    });
    expect(cancelSession(session(), later)).toEqual({ ...session(), status: 'cancelled', ended_at: laterIso, last_event_at: laterIso, cancel_owed: 'c1' });
    expect(cancelSession({ ...session(), conversation: '' }, later).cancel_owed).toBeNull();
  });

  it('drops the closed-in-TKH note of a run the person cancels', () => {
    const closed = session({ status: 'paused', error: 'The conversation was closed in TKH.' });
    expect(cancelSession(closed, later)).toMatchObject({ status: 'cancelled', error: null });
  });

  it('drops the closed-in-TKH note of a run that finishes, and keeps any other error', () => {
    const finish = { summary: null, movedTo: null, proposals: 0, now: later };
    expect(finishSession(session({ status: 'paused', error: 'The conversation was closed in TKH.' }), finish).session.error).toBeNull();
    expect(finishSession(session({ error: 'The outcome comment was not written: 500' }), finish).session.error).toBe('The outcome comment was not written: 500');
  });

  it.each([
    [{ ended_at: new Date(t0 + 5_430_000).toISOString(), moved_to: 'Review', summary: 's', proposals: 1 }, 'Done in 1 h 31 min · moved to Review · summary posted · 1 suggestion'],
    [{ ended_at: new Date(t0 - 5).toISOString(), proposals: 3 }, 'Done in 0 s · 3 suggestions'],
  ])('finishedLine %j', (fields, expected) => {
    expect(finishedLine(session(fields as Partial<WorkSession>))).toBe(expected);
  });

  it('hasRetries: a pending write tried at least once', () => {
    expect(hasRetries({ pending_writes: [{ attempts: 0 }, { attempts: 2 }] })).toBe(true);
    expect(hasRetries({ pending_writes: [{ attempts: 0 }] })).toBe(false);
    expect(hasRetries({})).toBe(false);
  });
});

describe('reconcileWithTkh', () => {
  const windows = [{ w: 'w9', path: '/home/r/acme/' }];

  function reconcile(before: Partial<WorkSession>, rows?: ConversationRow[], closed?: { id: string }[]) {
    const conversations = new Map(rows ? [['w9', rows]] : []);
    const closedLists = new Map(closed ? [['w9', closed]] : []);
    return reconcileWithTkh([session({ window: '', ...before })], windows, conversations, later, closedLists)[0];
  }

  it.each([
    ['an ended session is left alone', { status: 'done' }, [], [], { status: 'done', window: '' }],
    ['no window shows the folder: paused', { status: 'running', window_path: '/home/r/other' }, [], [], { status: 'paused', window: '' }],
    ['folders differing in case are two folders', { status: 'running', window_path: '/home/r/ACME' }, [], [], { status: 'paused', window: '' }],
    ['a Windows-style path of the same folder', { status: 'running', window_path: '\\home\\r\\acme' }, undefined, undefined, { status: 'running', window: 'w9' }],
    ['no list read: window set, status kept', { status: 'waiting' }, undefined, undefined, { status: 'waiting', window: 'w9' }],
    ['missing, closed list not read: paused', { status: 'running' }, [], undefined, { status: 'paused', window: 'w9' }],
    ['missing but closed: paused', { status: 'running' }, [], [{ id: 'c1' }], { status: 'paused', window: 'w9' }],
    ['missing and not closed: deleted', { status: 'running' }, [], [{ id: 'c2' }], { status: 'cancelled', window: 'w9', error: 'The conversation was deleted in TKH.', ended_at: laterIso }],
    ['no conversation yet: left to the start it was cut from, never paused nor deleted', { status: 'starting', conversation: '' }, [], [], { status: 'starting', window: '' }],
    ['no conversation yet and no window: never paused', { status: 'starting', conversation: '', window_path: '/home/r/other' }, [], [], { status: 'starting', window: '' }],
    ['listed: the row’s status', { status: 'paused' }, [{ id: 'c1', status: 'busy' }], [], { status: 'running', window: 'w9' }],
    ['listed with turns the session missed: its last turn and preview brought up', { last_turn: 1, preview: 'Step one.' }, [{ id: 'c1', status: 'busy', turns: 4, preview: { text: 'Step three.', role: 'agent' } }], [], { last_turn: 3, preview: 'Step three.' }],
    ['listed with fewer turns than the session saw: its last turn kept', { last_turn: 5 }, [{ id: 'c1', status: 'busy', turns: 2 }], [], { last_turn: 5 }],
    ['listed without a count of turns: its last turn kept', { last_turn: 2 }, [{ id: 'c1', status: 'busy' }], [], { last_turn: 2 }],
  ] as const)('%s', (_name, before, rows, closed, after) => {
    expect(reconcile(before, rows as ConversationRow[] | undefined, closed as { id: string }[] | undefined).session).toMatchObject(after);
  });

  it('never notifies on a reconnection', () => {
    const moved = reconcile({ status: 'running' }, [{ id: 'c1', status: 'failed', error: 'x' }]);
    expect(moved.session.status).toBe('failed');
    expect(moved.effects).toEqual([]);
  });
});

describe('applyServerRun and sessionsToCheck', () => {
  it.each([
    ['cancelled with a summary', { server_id: 41 }, { id: 41, status: 'cancelled', summary: ' by Robin ' }, { status: 'cancelled', error: 'Cancelled in Brindlewick: by Robin', ended_at: laterIso }],
    ['cancelled with an empty summary', { server_id: 41 }, { id: 41, status: 'cancelled', summary: '  ' }, { status: 'cancelled', error: 'Cancelled in Brindlewick.' }],
    ['failed', { server_id: 41, status: 'paused' }, { id: 41, status: 'failed', summary: 'oom' }, { status: 'failed', error: 'Failed, as recorded in Brindlewick: oom' }],
    ['failed without a summary', { server_id: 41 }, { id: 41, status: 'failed' }, { status: 'failed', error: 'Failed, as recorded in Brindlewick.' }],
    ['done on the service changes nothing', { server_id: 41 }, { id: 41, status: 'done' }, null],
    ['another record', { server_id: 41 }, { id: 42, status: 'cancelled' }, null],
    ['a session still starting', { server_id: 41, status: 'starting' }, { id: 41, status: 'cancelled' }, null],
    ['an ended session', { server_id: 41, status: 'done' }, { id: 41, status: 'cancelled' }, null],
    ['no record id', { server_id: null }, { id: 41, status: 'cancelled' }, null],
    ['the record of the ticket’s earlier run', { server_id: 41, server_conversation: 'c0' }, { id: 41, status: 'cancelled' }, null],
  ] as const)('%s', (_name, before, run, after) => {
    const moved = applyServerRun(session(before as Partial<WorkSession>), run, later);
    if (after === null) expect(moved).toBeNull();
    else expect(moved).toMatchObject(after);
  });

  it('checks the followed sessions whose record is no longer open', () => {
    const sessions = [
      session({ task_id: 1, server_id: 11 }),
      session({ task_id: 2, server_id: 12 }),
      session({ task_id: 3, server_id: 13, status: 'starting' }),
      session({ task_id: 4, server_id: 14, status: 'done' }),
      session({ task_id: 5, server_id: null }),
      session({ task_id: 6, server_id: 16, status: 'paused' }),
      session({ task_id: 7, server_id: 17, server_conversation: 'c0' }),
    ];
    expect(sessionsToCheck(sessions, [{ id: 12 }]).map((s) => s.task_id)).toEqual([1, 6]);
  });
});
