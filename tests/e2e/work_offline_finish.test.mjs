import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// A run made while the service refuses the writes of work runs. The fake companion plays an agent
// that reports the ticket done after a few seconds; HBR-9 belongs to the project "Mobile app".
const { app, backlog, api, takeWorkFor, restartCompanion, storedSession, releaseAgent } = useWorkDesk('offline-finish');

const ticket = smallScreensTicket;
const serviceStage = async () => (await demoGet(api(`/api/tickets/${ticket.id}/`))).stage_category;

/** The session once the run in a conversation other than `conversation` is done. */
const doneAfter = (conversation) =>
  until(
    async () => storedSession(ticket.id),
    (s) => s?.status === 'done' && s.conversation !== conversation,
    'the run done',
    Date.now() + 90000,
  );

test('a ticket worked again while the service refuses writes ends in Done, where its agent put it', async () => {
  await takeWorkFor(ticket.id, ['--run', 'outcome', '--run-ms', '4000']);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const first = await doneAfter('');
  await until(async () => storedSession(ticket.id)?.pending_writes, (owed) => owed?.length === 0, 'the first run written');
  assert.equal(await serviceStage(), 'done');

  await backlog.test('fail-next', { answer: 503, times: 1000 });
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);
  await app.clickButton('Work again', ticketWorkSection);
  const second = await doneAfter(first.conversation);
  // The start's move into progress is still owed behind the run's record: the finish's move follows it.
  assert.deepEqual(
    second.pending_writes.filter((w) => w.path === `/api/tickets/${ticket.id}/`).map((w) => w.label),
    ['stage move', 'move to Done'],
  );
  await backlog.test('fail-next', { answer: 503, times: 0 });

  // The writes first wait out the retry delays their failures earned.
  await until(async () => storedSession(ticket.id)?.pending_writes, (owed) => owed?.length === 0, 'the second run written', Date.now() + 150000);
  assert.equal(await serviceStage(), 'done');
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('moved to Done')`);
});

test('a ticket worked again while the service cannot be reached at all ends in Done, where its agent put it', async () => {
  // The agent stands still before its outcome until the service is gone.
  await restartCompanion(['--run', 'outcome', '--run-ms', '4000', '--hold-at', '1']);
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);
  const before = storedSession(ticket.id);
  assert.equal(await serviceStage(), 'done');

  // The start's move into progress is kept waiting behind the run's record, and then nothing
  // of the service answers, not even a read of the ticket.
  await backlog.test('fail-next', { answer: 503, times: 1000 });
  await app.clickButton('Work again', ticketWorkSection);
  const running = await until(
    async () => storedSession(ticket.id),
    (s) => s?.conversation !== before.conversation && s.status === 'running',
    'the run under way',
  );
  await backlog.test('unreachable', { seconds: 25 });
  await releaseAgent(running);
  const second = await doneAfter(before.conversation);
  assert.deepEqual(
    second.pending_writes.filter((w) => w.path === `/api/tickets/${ticket.id}/`).map((w) => w.label),
    ['stage move', 'move to Done'],
  );
  assert.equal(second.moved_to, 'Done');

  await until(() => backlog.test('fail-next', { answer: 503, times: 0 }).then(() => true, () => false), (sent) => sent, 'the service back');
  await until(async () => storedSession(ticket.id)?.pending_writes, (owed) => owed?.length === 0, 'the second run written', Date.now() + 150000);
  assert.equal(await serviceStage(), 'done');
});
