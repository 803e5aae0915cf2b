import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// The turns a run's work record is owed when the record, TKH or the application is not there
// while the agent writes them. The fake companion plays an agent that notes two steps in turns of
// their own and ends with its outcome block, a turn every 4 s, so a run's conversation holds turns
// 0 to 3; it stands still before its second note until the test lets it go on. Tickets 3, 5 and 9
// belong to the project "Mobile app" (1).
const { app, backlog, api, send, takeWorkFor, storedSession, nothingOwed, askCompanion, releaseAgent, whileCompanionHidden, turnPuts } =
  useWorkDesk('owed');

let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(9, ['--run', 'outcome', '--run-ms', '12000', '--turns', '3', '--hold-at', '2']));

/** Lets the agent of the ticket's run in a conversation other than `earlier` go on. */
async function goesOn(taskId, earlier = '') {
  const started = await until(async () => storedSession(taskId), (s) => !!s?.conversation && s.conversation !== earlier, 'the run under way');
  await releaseAgent(started);
}

const refuseWorkWrites = (times) => backlog.test('fail-next', { answer: 503, times });

/** The work record the service made for the conversation, once the outbox made it. */
async function recordOf(taskId, conversation, deadline = Date.now() + 120000) {
  const listed = await until(
    async () => {
      const reply = await demoGet(api(`/api/work/?task=${taskId}`));
      return (reply.results ?? reply).find((r) => r.conversation === conversation);
    },
    (record) => record !== undefined,
    `the work record of ${conversation}`,
    deadline,
  );
  return listed.id;
}

/** The record holds turns 0 to `last`, each final, and none of them was sent to it twice. */
async function assertHoldsEveryTurn(record, last) {
  const kept = await until(
    () => demoGet(api(`/api/work/${record}/turns/`)),
    (turns) => turns.filter((t) => t.final).length > last,
    `turns 0 to ${last} on record ${record}`,
  );
  assert.deepEqual(
    kept.map((t) => [t.index, t.final]),
    Array.from({ length: last + 1 }, (_, index) => [index, true]),
  );
  const refused = (await turnPuts()).filter((put) => put.path.includes(`/work/${record}/turns/`) && put.status === 409);
  assert.deepEqual(refused, [], 'a turn the record held was sent again');
}

/** When the outbox tries its waiting writes again, at the latest. */
function retriesDone(taskId) {
  const retries = (storedSession(taskId)?.pending_writes ?? []).map((write) => write.next_at);
  return Math.max(Date.now(), ...retries) + 90000;
}

test('a run that ended while its record could not be made, opened again before TKH runs, has every turn on its record once TKH is back', async () => {
  await deskReady();
  const taskId = 5;
  await refuseWorkWrites(1000);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  await goesOn(taskId);
  const ended = await until(async () => storedSession(taskId), (s) => s?.status === 'done', 'the run done', Date.now() + 90000);
  assert.notEqual(ended.server_conversation, ended.conversation, 'the record was made');
  await app.close();
  await refuseWorkWrites(0);

  await whileCompanionHidden(async () => {
    await app.open();
    await recordOf(taskId, ended.conversation, retriesDone(taskId));
    // The page hears of the record while TKH cannot be asked for the conversation.
    await new Promise((resolve) => setTimeout(resolve, 3000));
  });
  await assertHoldsEveryTurn(await recordOf(taskId, ended.conversation), 3);
  await nothingOwed(taskId);
});

test('a run whose conversation was closed in TKH while the application was away has the turns written meanwhile on its record, also once cancelled', async () => {
  // The agent is never let go on: it stands still before its second note.
  await deskReady();
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await send('POST', `/api/tickets/${ticket.id}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const seen = await until(
    async () => storedSession(ticket.id),
    (s) => s?.last_turn === 1 && s.server_conversation === s.conversation,
    'the first agent turn seen, with the run recorded',
  );
  const record = seen.server_id;
  await app.close();
  // Closed while its agent was writing a turn, which no stop ends: the run is not over.
  await askCompanion('agent.close', { w: seen.window, conversation: seen.conversation, unfinished: 'Working: step 2 of 3, halfway' });

  await app.open();
  await until(async () => storedSession(ticket.id), (s) => s?.status === 'paused' && s.error === 'The conversation was closed in TKH.', 'closed in TKH');
  await assertHoldsEveryTurn(record, 2);
  await openTicket(app, ticket);
  await app.clickButton('Cancel', ticketWorkSection);
  await nothingOwed(ticket.id);
  await assertHoldsEveryTurn(record, 2);
});

test('"Work again" while the first run\'s record is still owed sends each run\'s turns to its own record once the service is back', async () => {
  await deskReady();
  const ticket = smallScreensTicket;
  await refuseWorkWrites(1000);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  await goesOn(ticket.id);
  const first = await until(async () => storedSession(ticket.id), (s) => s?.status === 'done', 'the first run done', Date.now() + 90000);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);
  await app.clickButton('Work again', ticketWorkSection);
  await goesOn(ticket.id, first.conversation);
  await until(async () => storedSession(ticket.id), (s) => s?.conversation !== first.conversation && s?.last_turn >= 1, 'the second run under way');
  await refuseWorkWrites(0);

  const second = await until(
    async () => storedSession(ticket.id),
    (s) => s.conversation !== first.conversation && s.status === 'done',
    'the second run done',
    Date.now() + 90000,
  );
  const deadline = retriesDone(ticket.id);
  await assertHoldsEveryTurn(await recordOf(ticket.id, first.conversation, deadline), 3);
  await assertHoldsEveryTurn(await recordOf(ticket.id, second.conversation, deadline), 3);
  await nothingOwed(ticket.id);
});
