// The writes the work engine builds for the service pass the native side's checks.
import { describe, it } from 'vitest';
import { api } from '../api';
import { installFakeShell } from '../test/fakeShell';
import { expectNativeAccepts } from '../test/nativeChecks';
import { newSession, type WorkSession } from './sessions';
import { sealedTurnBody, turnBody } from './turns';
import { failureComment, recordWrites, runComment, stageWrite, suggestionWrite } from './writes';

function session(fields: Partial<WorkSession> = {}): WorkSession {
  return {
    ...newSession({ task_id: 7, key: 'HBR-7', title: 'Fix the login 🚀', project_id: 3, window_path: '/w', desk: 'Studio', agent: 'veldra' }),
    conversation: 'c1',
    agent_name: 'Veldra',
    reliance: 4,
    model: 'opus',
    effort: 'high',
    run_note: 'Veldra chose opus',
    ...fields,
  };
}

describe('the native checks take', () => {
  it('the run writes: record, status, comments, stage moves and suggestions, and the turns', async () => {
    const running = session({ status: 'running', request: 55, server_id: 30, server_conversation: 'c1' });
    const claimed = session({ status: 'running', claim: 12, claim_desk: 4, conversation: 'c2' });
    const done = { ...running, status: 'done', summary: 'Fixed it' };
    const writes = [
      ...recordWrites(null, running),
      ...recordWrites(null, claimed),
      ...recordWrites(running, done),
      ...recordWrites(running, { ...running, status: 'cancelled', error: 'stopped from the phone' }),
      runComment(running, 'failure comment', failureComment('Veldra', 'TKH closed the conversation')),
      stageWrite(7, 11, 'stage move'),
      suggestionWrite(done, { title: 'Split the login form', description: 'It does two things.', why: 'Found while fixing' }),
    ];
    const turns = [
      turnBody({ role: 'user', blocks: [{ kind: 'text', text: 'The brief' }] }, { source: 'brief' }),
      turnBody({ role: 'user', blocks: [{ kind: 'text', text: 'And the footer' }] }, { source: 'phone', message: 8 }),
      turnBody({ role: 'agent', blocks: [{ kind: 'text', text: 'Done.' }, { kind: 'tool', title: 'Edit' }], stopReason: 'end_turn' }, undefined),
      sealedTurnBody({ index: 3, role: 'agent', text: 'Halfway through', final: false, tools: ['Edit'] }),
      sealedTurnBody({ index: 4, role: 'user', text: 'Also the hea', final: false }),
    ];
    await expectNativeAccepts(installFakeShell(), () => [
      ...writes.map((write) => api.work.queue(7, write)),
      ...turns.map((turn, index) => api.work.putTurn(30, index, { ...turn })),
    ]);
  });

  it('the states of a request and of a message, and the messages', async () => {
    await expectNativeAccepts(installFakeShell(), () => [
      ...['seen', 'started', 'cancelled'].map((state) => api.work.sayRequest(7, 55, state)),
      api.work.sayRequest(7, 55, 'failed', 'no folder on this computer is plainly Web’s'),
      api.work.sendMessage(30, 'Also fix the footer', 'msg-30-abc-1'),
      api.work.answerMessage(30, 8, 'delivered'),
      api.work.answerMessage(30, 8, 'refused', 'the run has ended'),
    ]);
  });

  it('the claims and the desk’s folders', async () => {
    await expectNativeAccepts(installFakeShell(), () => [
      api.autopilot.next(4),
      api.autopilot.release(12, 'no folder on this computer is plainly Web’s'),
      api.desks.setFolders([{ name: 'app', path: '/w/app', remote: 'git@git.fenwharf.cloud:acme/app.git', projects: [3] }]),
    ]);
  });
});
