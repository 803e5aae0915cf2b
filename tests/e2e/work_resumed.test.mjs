import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// A run that ended, taken up again by the person typing in its conversation in TKH, and a run
// whose TKH went away as it ended. The fake companion's agent ends each run with an outcome block
// that reports the ticket done ("Login works again."). Tickets 3, 5 and 9 belong to the project
// "Mobile app".
const {
  app,
  api,
  send,
  companionPlaying,
  cancelledAfterFirstNote,
  storedOnce,
  endedAndWritten,
  outcomeComments,
  recordStatus,
  askCompanion,
  companionRow,
  assertRecordHolds,
} = useWorkDesk('resumed');

/** The person types `text` into the conversation in TKH, and its agent answers until it is idle
 * again with `turns` turns. */
async function typedInTkh(session, text, turns) {
  await askCompanion('agent.prompt', { w: session.window, conversation: session.conversation, text });
  await until(() => companionRow(session), (row) => row?.status === 'idle' && row.turns === turns, 'the agent done answering in TKH', Date.now() + 60000);
}

/** Asserts the run taken up again ended done from its new outcome: a second outcome comment, the
 * record done, the person's turn on it as typed in TKH, every turn final and nothing owed. */
async function assertFinishedAgain(taskId, first, texts, commentsBefore) {
  const resumed = await endedAndWritten(taskId, 'done', (s) => s.last_turn === texts.length - 1 && s.turns_owed?.length === 0);
  assert.deepEqual([resumed.conversation, resumed.server_id, resumed.summary, resumed.error], [first.conversation, first.server_id, 'Login works again.', null]);
  const kept = await assertRecordHolds(first.server_id, texts);
  const typed = texts.findLastIndex((text) => text !== null);
  assert.equal(kept[typed].source, 'tkh');
  assert.equal((await outcomeComments(taskId)).length, commentsBefore + 1);
  assert.equal(await recordStatus(taskId, first.server_id), 'done');
  assert.equal((await demoGet(api(`/api/tickets/${taskId}/`))).stage_category, 'done');
}

test('a done run the person takes up again in TKH while the application is closed is finished again when it opens', async () => {
  const taskId = 5;
  await companionPlaying(['--run', 'outcome', '--turns', '1', '--run-ms', '2000'], taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const first = await endedAndWritten(taskId, 'done', (s) => s.turns_owed?.length === 0);
  assert.equal((await outcomeComments(taskId)).length, 1);
  await app.close();

  await typedInTkh(first, 'Also handle receipts.', 4);
  await app.open();
  await assertFinishedAgain(taskId, first, [null, null, 'Also handle receipts.', null], 1);
});

test('a failed run the person takes up again in TKH with the application open is followed to its outcome', async () => {
  const taskId = 3;
  await companionPlaying(['--run', 'fails', '--then', 'outcome', '--run-ms', '2000'], taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const first = await endedAndWritten(taskId, 'failed', (s) => s.server_conversation === s.conversation);

  await typedInTkh(first, 'Try it once more.', 3);
  await assertFinishedAgain(taskId, first, [null, 'Try it once more.', null], 0);
});

test('a run cancelled from the application and taken up again in TKH while it is closed is finished when it opens', async () => {
  const ticket = smallScreensTicket;
  // A working note at 3 s; then the agent stands still before its second until the run is
  // cancelled. Taken up again: two notes and the outcome.
  await companionPlaying(['--run', 'outcome', '--turns', '3', '--run-ms', '9000', '--hold-at', '2'], ticket.id);
  const first = await cancelledAfterFirstNote(ticket);
  await app.close();

  // The brief and the note; then the person's turn, two notes and the outcome.
  await typedInTkh(first, 'Go on, but keep the old layout.', 6);
  await app.open();
  await assertFinishedAgain(ticket.id, first, [null, null, 'Go on, but keep the old layout.', null, null, null], 0);
});

test('a run whose conversation is deleted in TKH while TKH is away just after the run ended is finished from the outcome it sent', async () => {
  const taskId = 5;
  // TKH goes away when asked for the last message and comes back 3 s later without the conversation.
  await companionPlaying(['--run', 'outcome', '--turns', '2', '--run-ms', '3000', '--away-at-export', '3000', '--deleted-while-away'], taskId);
  const before = (await outcomeComments(taskId)).length;
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const started = await storedOnce(taskId, 'the run started', (s) => s.status === 'running' && s.server_conversation === s.conversation);

  const done = await endedAndWritten(taskId, 'done', (s) => s.conversation === started.conversation && s.turns_owed?.length === 0);
  assert.deepEqual([done.summary, done.moved_to, done.error], ['Login works again.', 'Done', null]);
  assert.equal((await outcomeComments(taskId)).length, before + 1);
  const comments = (await demoGet(api(`/api/tasks/${taskId}/comments/`))).map((c) => c.body);
  assert.equal(comments.filter((body) => body.includes('its conversation was deleted in TKH')).length, 0);
  assert.equal(await recordStatus(taskId, done.server_id), 'done');
  await assertRecordHolds(done.server_id, [null, null, null]);
});
