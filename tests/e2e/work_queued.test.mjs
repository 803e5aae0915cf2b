import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { smallScreensTicket, useWorkDesk } from './workDesk.mjs';

// Messages the person queued in TKH while the agent worked: TKH passes each on the moment the
// agent ends with its outcome, and the agent answers each with an outcome of its own ("Answered:
// <message>"). The application stays open throughout; every outcome is recorded once, in order.
// The first run's outcome reports "Login works again.". Ticket 3 belongs to the project "Mobile app".
const { api, send, companionPlaying, endedAndWritten, outcomeComments, assertRecordHolds, nothingOwed } = useWorkDesk('queued');

/** The work record `record` of the ticket as the service holds it. */
const recordOf = async (taskId, record) => {
  const listed = await demoGet(api(`/api/work/?task=${taskId}`));
  return (listed.results ?? listed).find((r) => r.id === record);
};

/** Asks the desk to work the ticket, its agent answering each of `queued` after its first end;
 * asserts that each outcome is recorded once and in order, and the run ends at the last one. */
async function assertEachOutcomeOnce(taskId, queued, fakeArgs) {
  await companionPlaying(['--run', 'outcome', '--run-ms', '1500', ...queued.flatMap((text) => ['--queued', text]), ...fakeArgs], taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const results = ['Login works again.', ...queued.map((text) => `Answered: ${text}`)];
  const last = results.at(-1);
  const ended = await endedAndWritten(taskId, 'done', (s) => s.summary === last && s.turns_owed?.length === 0);
  const lastTurn = 2 * queued.length + 1;
  const comments = await outcomeComments(taskId);
  const record = await recordOf(taskId, ended.server_id);
  assert.deepEqual(
    {
      comments: comments.map((body) => results.find((result) => body.includes(`\n\n${result}\n`))),
      session: [ended.finished_turn, ended.last_turn],
      record: [record?.status, record?.summary],
    },
    { comments: results, session: [lastTurn, lastTurn], record: ['done', last] },
  );
  // The brief, then each outcome and the person's message that answered it.
  await assertRecordHolds(ended.server_id, [null, ...queued.flatMap((text) => [null, text]), null]);
  await nothingOwed(taskId);
}

test('the person’s message that TKH passes on right after the idle is answered, each outcome recorded once', async () => {
  await assertEachOutcomeOnce(smallScreensTicket.id, ['Also handle receipts.'], []);
});

test('two queued messages TKH passes on with no idle after each outcome are answered, each outcome recorded once', async () => {
  await assertEachOutcomeOnce(3, ['Also handle receipts.', 'Refunds too?'], ['--queued-without-idle']);
});
