import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// What TKH does to a run while the application is closed or cannot read it, and which the
// application takes in once: a follow-up's conversation deleted, a last turn written after a
// cancel, an outcome told clipped. The fake companion's agent ends each run with an outcome block
// that reports the ticket done ("Login works again."). Tickets 3, 5 and 9 belong to the project
// "Mobile app".
const {
  app,
  api,
  send,
  companionPlaying,
  endedAndWritten,
  sendFollowUp,
  companionRow,
  storedOnce,
  askCompanion,
  outcomeComments,
  recordStatus,
  cancelledAfterFirstNote,
  releaseAgent,
  assertRecordHolds,
  nothingOwed,
  storedSession,
  companionRequests,
} = useWorkDesk('finished-once');

/** The session once its run is no longer under way and every write it owes is written. */
const settled = (taskId, what) =>
  storedOnce(taskId, what, (s) => !['starting', 'running', 'waiting'].includes(s.status) && s.pending_writes.length === 0);

test('a follow-up whose conversation is deleted while the application is closed is cancelled, not finished again', async () => {
  const ticket = smallScreensTicket;
  // The first run ends done; the follow-up's run stands still, busy, before TKH has told even the
  // person's turn, and its agent writes nothing.
  await companionPlaying(['--run', 'outcome', '--run-ms', '2000', '--hold-at', '3'], ticket.id);
  await send('POST', `/api/tickets/${ticket.id}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const first = await endedAndWritten(ticket.id, 'done', (s) => s.turns_owed?.length === 0);
  assert.equal((await outcomeComments(ticket.id)).length, 1);

  await openTicket(app, ticket);
  await sendFollowUp('Check the tablet layout too.');
  await until(() => companionRow(first), (row) => row?.status === 'busy' && row.turns === 3, 'the agent busy with the follow-up');
  await storedOnce(ticket.id, 'the follow-up followed', (s) => s.status === 'running' && s.conversation === first.conversation);
  await app.close();
  await askCompanion('agent.delete', { w: first.window, conversation: first.conversation });
  await app.open();

  const ended = await settled(ticket.id, 'the run ended');
  const comments = (await demoGet(api(`/api/tasks/${ticket.id}/comments/`))).map((c) => c.body);
  assert.deepEqual(
    {
      session: [ended.status, ended.error, ended.conversation, ended.summary, ended.moved_to],
      deletedComments: comments.filter((body) => body.includes('its conversation was deleted in TKH')).length,
      outcomeComments: (await outcomeComments(ticket.id)).length,
      record: await recordStatus(ticket.id, first.server_id),
    },
    {
      session: ['cancelled', 'The conversation was deleted in TKH.', first.conversation, first.summary, first.moved_to],
      deletedComments: 1,
      outcomeComments: 1,
      record: 'cancelled',
    },
  );
  // The brief and the first run's outcome, each sent once: TKH never told the follow-up.
  await assertRecordHolds(first.server_id, [null, null]);
});

test('a turn the agent writes after a cancel while the application is closed reaches the record', async () => {
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  const lastWords = 'Stopped in the middle of step two.';
  // A working note, then the agent stands still before its second; cancelled, its last turn waits
  // until the test lets it go on.
  await companionPlaying(['--run', 'outcome', '--turns', '3', '--run-ms', '6000', '--hold-at', '2', '--cancel-says', lastWords], ticket.id);
  const cancelled = await cancelledAfterFirstNote(ticket);
  await app.close();
  await releaseAgent(cancelled);
  await until(() => companionRow(cancelled), (row) => row?.turns === 3, 'the agent wrote its last turn');
  await app.open();

  const kept = await assertRecordHolds(cancelled.server_id, [null, 'Working: step 1 of 3.', lastWords]);
  assert.equal(kept[2].stop_reason, 'cancelled');
  await nothingOwed(ticket.id);
  assert.equal(storedSession(ticket.id).status, 'cancelled');

  // Opened once more, the application has nothing left to read of that conversation.
  const asked = (await companionRequests()).length;
  await app.close();
  await app.open();
  await until(
    async () => (await companionRequests()).slice(asked),
    (requests) => requests.some((r) => r.method === 'agent.conversations'),
    "TKH's lists read after the opening",
  );
  // The reconciliation after a connection reads the lists, then the conversations it needs.
  await new Promise((resolve) => setTimeout(resolve, 5000));
  const reads = (await companionRequests()).slice(asked).filter((r) => r.method === 'agent.open' && r.params.conversation === cancelled.conversation);
  assert.deepEqual(reads, [], 'the conversation was read whole again');
  assert.equal(storedSession(ticket.id).status, 'cancelled');
});

test('a clipped outcome turn whose whole text cannot be read stays owed until TKH gives it', async () => {
  const taskId = 5;
  // TKH tells the agent's outcome cut after 40 characters; asked for its whole text the first
  // time, TKH quits unanswering and is back 3 s later.
  await companionPlaying(['--run', 'outcome', '--turns', '2', '--run-ms', '3000', '--clip-at', '40', '--away-at-export', '3000'], taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const recorded = await storedOnce(taskId, 'the run recorded', (s) => s.server_conversation === s.conversation && typeof s.server_id === 'number');
  await until(companionRequests, (requests) => requests.some((r) => r.method === 'agent.export'), 'the whole outcome asked for');

  const { text: whole } = await until(
    () => askCompanion('agent.export', { w: recorded.window, conversation: recorded.conversation, turn: 2 }).catch(() => null),
    (reply) => typeof reply?.text === 'string',
    'TKH back with the whole outcome',
  );
  assert.match(whole, /```brindle-outcome\n\{"status": "done"/);
  const kept = await assertRecordHolds(recorded.server_id, [null, 'Working: step 1 of 2.', whole]);
  assert.equal(kept[2].stop_reason, 'end_turn');
  await nothingOwed(taskId);
});
