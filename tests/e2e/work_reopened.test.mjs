import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openTicket } from './webdriver.mjs';
import { tkhConnected, until, useWorkDesk } from './workDesk.mjs';

// The application closed and opened again while a run goes on in TKH. Tickets 3 and 5 belong to
// the project "Mobile app".
const { app, send, companionPlaying, storedSession, nothingOwed, releaseAgent, sendFollowUp, assertRecordHolds: assertHolds, backlog } =
  useWorkDesk('reopened');

test('a turn the agent is writing when the application opens reaches the record whole once the agent ends it', async () => {
  // Its one working note is begun at 2 s, and ended only once the test lets the agent go on; the
  // run ends 1 s after.
  const taskId = 5;
  await companionPlaying(['--run', 'outcome', '--turns', '2', '--run-ms', '4000', '--writing-ms', '1000', '--hold-at', '2'], taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const writing = await until(
    async () => storedSession(taskId),
    (s) => s?.last_turn === 1 && s.server_conversation === s.conversation,
    'the note begun, with the run recorded',
    Date.now() + 60000,
  );
  await app.close();
  await app.open();
  await app.waitFor(tkhConnected, 30000);
  await releaseAgent(writing);

  const done = await until(async () => storedSession(taskId), (s) => s?.status === 'done', 'the run done', Date.now() + 90000);
  assert.equal(done.conversation, writing.conversation);
  await assertHolds(writing.server_id, [null, 'Working: step 1 of 2.', null]);
  await nothingOwed(taskId);
});

test('a run resumed with a follow-up has the turns written while the service refused them on its record after a restart', async () => {
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await companionPlaying(['--run', 'outcome', '--turns', '2', '--run-ms', '4000'], ticket.id);
  await send('POST', `/api/tickets/${ticket.id}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const first = await until(async () => storedSession(ticket.id), (s) => s?.status === 'done', 'the run done', Date.now() + 90000);
  await assertHolds(first.server_id, [null, null, null]);
  await nothingOwed(ticket.id);

  const refuseTurns = (times) => backlog.test('fail-route', { route: '/api/work/{id}/turns/{n}/', answer: 503, times });
  await refuseTurns(1000);
  await openTicket(app, ticket);
  await sendFollowUp('Show it on the settings page too.');
  // Brief, note, answer; then the follow-up, a note and the answer to it.
  await until(async () => storedSession(ticket.id), (s) => s?.status === 'done' && s.last_turn === 5, 'the resumed run done', Date.now() + 90000);
  await app.close();
  await refuseTurns(0);
  await app.open();

  await assertHolds(first.server_id, [null, null, null, null, null, null]);
  await nothingOwed(ticket.id);
});
