import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// A ticket worked a second time, and a run whose record reaches the service late. The store keeps
// a ticket's latest work record across its runs; the turns of each run belong on the run's own
// record. The fake companion plays an agent that notes two steps in turns of their own and ends
// with its outcome block, so a run's conversation holds turns 0 to 3. Tickets 3, 5 and 9 belong to
// the project "Mobile app" (1).
const { app, backlog, api, send, companionPlaying, workTaken, storedSession, outcomeComments, companionRow, releaseAgent } = useWorkDesk('again');

// A turn about every 7 s: long enough for a board change to be read while the run goes on.
const agentRuns = ['--run', 'outcome', '--run-ms', '20000', '--turns', '3'];
/** The desk with the fake companion started afresh, its agents running as above and as `more` says. */
const deskReady = (more = []) => companionPlaying([...agentRuns, ...more], 9);
/** Each agent stands still after its first note until the test lets it go on. */
const holdingAgents = ['--hold-at', '2'];

/** The service takes its next new work record only after a long wait and a failure, as a slow
 * service would; the outbox makes it on a later try. */
const slowToMakeTheRecord = () =>
  backlog.test('fail-route', { route: '/api/tickets/{id}/work/', answer: 503, times: 1, hold_ms: 25000 });

/** The turns the service keeps on the work record `id`. */
const recordTurns = (id) => demoGet(api(`/api/work/${id}/turns/`));

/** The session once its run ended in the conversation other than `conversation`. */
const endedAfter = (taskId, conversation) =>
  until(
    async () => storedSession(taskId),
    (s) => s?.conversation && s.conversation !== conversation && !['starting', 'running', 'waiting'].includes(s.status),
    'the second run ended',
    Date.now() + 150000,
  );

/** The session's own work record id, once the run's turns 0 to 3 are all kept on it as final. */
async function recordHoldingEveryTurn(taskId) {
  const session = await until(
    async () => storedSession(taskId),
    (s) => typeof s?.server_id === 'number' && s.server_conversation === s.conversation,
    'the run has its own work record',
    Date.now() + 120000,
  );
  const kept = await until(
    () => recordTurns(session.server_id),
    (turns) => turns.filter((t) => t.final).length >= 4,
    'every turn of the run kept on its record',
    Date.now() + 60000,
  );
  assert.deepEqual(
    kept.map((t) => [t.index, t.role, t.final]),
    [
      [0, 'user', true],
      [1, 'agent', true],
      [2, 'agent', true],
      [3, 'agent', true],
    ],
  );
  assert.equal(kept[0].source, 'brief');
  return session.server_id;
}

/** The run's records on the service, by id. */
async function ticketRecords(taskId) {
  const listed = await demoGet(api(`/api/work/?task=${taskId}`));
  return new Map((listed.results ?? listed).map((r) => [r.id, r]));
}

test('"Work again" after a done run sends the second run\'s turns to its own record, made late, from turn 0', async () => {
  await deskReady();
  const ticket = smallScreensTicket;
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const first = await endedAfter(ticket.id, '');
  assert.equal(first.status, 'done');
  const firstRecord = await recordHoldingEveryTurn(ticket.id);
  const firstTurns = await recordTurns(firstRecord);

  await slowToMakeTheRecord();
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);
  await app.clickButton('Work again', ticketWorkSection);
  const second = await endedAfter(ticket.id, first.conversation);
  assert.deepEqual([second.status, second.error, second.summary], ['done', null, 'Login works again.']);
  const secondRecord = await recordHoldingEveryTurn(ticket.id);
  assert.notEqual(secondRecord, firstRecord);
  assert.deepEqual(await recordTurns(firstRecord), firstTurns, 'the first record is unchanged');
  assert.equal((await outcomeComments(ticket.id)).length, 2);
  const records = await ticketRecords(ticket.id);
  assert.deepEqual([records.get(firstRecord)?.status, records.get(secondRecord)?.status], ['done', 'done']);
});

test('"Try again" after a cancelled run is not ended by the first run\'s cancelled record while its own is made late', async () => {
  await deskReady(holdingAgents);
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const first = await until(
    async () => storedSession(ticket.id),
    (s) => s?.status === 'running' && typeof s.server_id === 'number' && s.server_conversation === s.conversation,
    'the first run recorded',
  );
  await app.clickButton('Cancel', ticketWorkSection);
  await until(
    workTaken,
    (log) => log.some((w) => w.path.endsWith(`/api/work/${first.server_id}/`) && w.body.status === 'cancelled'),
    'the first run recorded cancelled',
  );
  const firstTurns = await recordTurns(first.server_id);

  await slowToMakeTheRecord();
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Try again')`);
  await app.clickButton('Try again', ticketWorkSection);
  const secondRunning = await until(
    async () => storedSession(ticket.id),
    (s) => s?.status === 'running' && s.conversation !== first.conversation,
    'the second run running',
  );
  // Something on the board changes: the page reads the service's runs again while the second
  // run's record is still owed.
  await backlog.test('change', { ticket: 5, fields: { title: 'Dark mode for the login screen, also in settings' } });
  await releaseAgent(secondRunning);

  const second = await endedAfter(ticket.id, first.conversation);
  assert.deepEqual([second.status, second.error, second.summary], ['done', null, 'Login works again.']);
  const secondRecord = await recordHoldingEveryTurn(ticket.id);
  assert.deepEqual(await recordTurns(first.server_id), firstTurns, 'the first record is unchanged');
  const records = await ticketRecords(ticket.id);
  assert.deepEqual([records.get(first.server_id)?.status, records.get(secondRecord)?.status], ['cancelled', 'done']);
});

test('a run whose record the service took only after the application was closed and opened again has every turn on it', async () => {
  await deskReady(holdingAgents);
  const taskId = 5;
  const earlier = (await workTaken()).length;
  await backlog.test('fail-next', { answer: 503, times: 1000 });
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const seen = await until(async () => storedSession(taskId), (s) => s?.last_turn === 1, 'the first agent turn seen');
  await app.close();
  assert.deepEqual([seen.status, seen.server_id === null || seen.server_conversation !== seen.conversation], ['running', true]);
  await releaseAgent(seen);
  await until(() => companionRow(seen), (row) => row?.status === 'idle', 'the agent ended while the application was away');
  await backlog.test('fail-next', { answer: 503, times: 0 });
  await app.open();

  // The writes first wait out the retry delays their failures earned.
  const retries = (storedSession(taskId)?.pending_writes ?? []).map((write) => write.next_at);
  const deadline = Math.max(Date.now(), ...retries) + 90000;
  await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done', deadline);
  const recorded = await recordHoldingEveryTurn(taskId);
  assert.equal((await outcomeComments(taskId)).length, 1);
  assert.equal((await ticketRecords(taskId)).get(recorded)?.status, 'done');
  assert.equal(storedSession(taskId).status, 'done');
});

test('a run killed before the service took its record has every turn on the record the outbox makes after the restart', async () => {
  await deskReady(holdingAgents);
  const taskId = 10;
  // The service holds the record's first try until after the kill, and its first try after the
  // restart too, so the application learns the run's end before the record exists.
  await backlog.test('fail-route', { route: '/api/tickets/{id}/work/', answer: 503, times: 2, hold_ms: 20000 });
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const cut = await until(
    async () => storedSession(taskId),
    (s) => s?.status === 'running' && s.pending_writes?.some((w) => w.label === 'work record'),
    'the running session on the disk with its record owed',
  );
  await app.kill();
  await releaseAgent(cut);
  await until(() => companionRow(cut), (row) => row?.status === 'idle', 'the agent ended while the application was away', Date.now() + 90000);
  await app.open();

  const recorded = await recordHoldingEveryTurn(taskId);
  assert.equal((await outcomeComments(taskId)).length, 1);
  await until(async () => (await ticketRecords(taskId)).get(recorded)?.status, (status) => status === 'done', 'the record done');
});
