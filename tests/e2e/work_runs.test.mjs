import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// A phone asks this desk to work a ticket, or a person works one from its panel; the fake
// companion plays an agent that ends with an outcome block. The whole road runs through the page's
// work provider and the native outbox. Tickets 3, 5, 6 and 9 belong to the project "Mobile app" (1).
const { app, backlog, api, send, takeWorkFor, restartCompanion, workTaken, ticketEdits, storedSession } = useWorkDesk('runs');

// A run lasts long enough for the page to show it running.
let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(3, ['--run', 'outcome', '--run-ms', '4000']));

/** The paths of the service's work writes, from the `api/` part on. */
const writePaths = (log) => log.map((w) => [w.method, w.path.replace(/^.*\/api\//, '/api/')]);

test('a work request from the phone starts a run here, and its records reach the service in order', async () => {
  await deskReady();
  const request = await send('POST', '/api/tickets/3/work/requests/', { desk: 'e2e desk', agent: '' });
  const taken = await until(workTaken, (log) => log.some((w) => w.body.status === 'done'), 'the run recorded done');
  assert.deepEqual(
    writePaths(taken),
    [
      ['POST', '/api/tickets/3/work/'],
      ['POST', '/api/tasks/3/comments/'],
      ['PATCH', '/api/work/1/'],
    ],
  );
  assert.equal(taken[0].body.request, request.id);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to /);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });

  const moved = await demoGet(api('/api/tickets/3/'));
  assert.equal(moved.stage_category, 'done');
  const told = await demoGet(api(`/api/tickets/3/work/requests/${request.id}/`));
  assert.deepEqual(told.states.map((s) => s.state), ['seen', 'started']);

  const session = storedSession(3);
  assert.equal(session.status, 'done');
  assert.equal(session.request, request.id);
  await app.waitFor(`document.body.textContent.includes('HBR-3')`);
});

test('a ticket worked from its panel hands the brief to the agent, shows it running, and its records reach the service in order', async () => {
  await deskReady();
  const ticket = smallScreensTicket;
  const earlier = (await workTaken()).length;
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work this ticket')`);
  await app.clickButton('Work this ticket', ticketWorkSection);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Running on e2e desk')`);

  // What the agent was handed is the first turn of the conversation the fake companion opened.
  const running = storedSession(ticket.id);
  assert.equal(running.status, 'running');
  const { value: conversation, error } = await app.invoke('tkh_request', {
    method: 'agent.open',
    params: { w: running.window, conversation: running.conversation },
  });
  assert.equal(error, undefined);
  const [brief] = conversation.turns;
  assert.equal(brief.role, 'user');
  assert.match(brief.blocks[0].text, /You are working Brindlewick ticket HBR-9: "Login page broken on small screens"\.\nProject: Mobile app · /);
  assert.match(brief.blocks[0].text, /fenced ```brindle-outcome``` JSON block/);

  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Done in')`, 30000);
  await app.clickButton('Open summary', ticketWorkSection);
  await app.waitFor(`${textOf(`${ticketWorkSection}.querySelector('.work-summary')`)} === 'Login works again.'`);

  const taken = (await until(workTaken, (log) => log.length >= earlier + 3, 'the run recorded done')).slice(earlier);
  assert.deepEqual(writePaths(taken).slice(0, 2), [
    ['POST', '/api/tickets/9/work/'],
    ['POST', '/api/tasks/9/comments/'],
  ]);
  assert.equal(taken[2].method, 'PATCH');
  assert.match(taken[2].path, /\/api\/work\/\d+\/$/);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to /);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });
  assert.equal((await demoGet(api('/api/tickets/9/'))).stage_category, 'done');
  assert.equal(storedSession(ticket.id).status, 'done');
});

test('a run that fails in TKH is told to the service as failed', async () => {
  await deskReady();
  // A companion that starts afresh gives out the conversation ids of the earlier runs again:
  // this desk forgets those runs first.
  for (const taskId of [3, 9]) assert.equal((await app.invoke('work_remove', { taskId })).error, undefined);
  await restartCompanion(['--run', 'fails', '--run-ms', '1500']);

  const ticket = { id: 5, key: 'HBR-5', title: 'Dark mode for the login screen' };
  const earlier = (await workTaken()).length;
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Failed· e2e desk')`, 30000);
  assert.match((await app.run(`return ${textOf(ticketWorkSection)};`)).value, /The agent crashed\.Try again/);

  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'failed'), 'the run recorded failed')
  ).slice(earlier);
  assert.deepEqual(writePaths(taken), [
    ['POST', '/api/tickets/5/work/'],
    ['PATCH', '/api/work/3/'],
  ]);
  assert.equal(taken[0].body.title, 'HBR-5: Dark mode for the login screen');
  assert.deepEqual(taken[1].body, { status: 'failed' });
  const failed = storedSession(ticket.id);
  assert.deepEqual([failed.status, failed.error], ['failed', 'The agent crashed.']);
});

test('a finished run waits in the outbox while the service is away, and a restart of the application loses none of it', async () => {
  await deskReady();
  assert.equal((await app.invoke('work_remove', { taskId: 5 })).error, undefined);
  await restartCompanion(['--run', 'outcome', '--run-ms', '1500']);
  const earlier = (await workTaken()).length;
  await backlog.test('fail-next', { answer: 503, times: 1000 });

  await send('POST', '/api/tickets/6/work/requests/', { desk: 'e2e desk', agent: '' });
  await until(async () => storedSession(6)?.status, (status) => status === 'done', 'the run done here');
  assert.equal((await workTaken()).length, earlier, 'nothing of the run reached the service while it was away');

  await app.close();
  await backlog.test('fail-next', { answer: 503, times: 0 });
  await app.open();
  // The writes first wait out the retry delays their failures earned, longer the longer the run took.
  const retries = (storedSession(6)?.pending_writes ?? []).map((write) => write.next_at);
  const deadline = Math.max(Date.now(), ...retries) + 60000;
  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done', deadline)
  ).slice(earlier);
  assert.deepEqual(writePaths(taken).slice(0, 2), [
    ['POST', '/api/tickets/6/work/'],
    ['POST', '/api/tasks/6/comments/'],
  ]);
  assert.equal(taken.length, 3);
  assert.equal(taken[2].method, 'PATCH');
  assert.match(taken[2].path, /\/api\/work\/\d+\/$/);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to /);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });
});

test('killed while the service holds its answer to the outcome comment, the application ends the run once', async () => {
  await deskReady();
  assert.equal((await app.invoke('work_remove', { taskId: 6 })).error, undefined);
  await restartCompanion(['--run', 'outcome', '--run-ms', '4000']);
  const earlier = (await workTaken()).length;

  await send('POST', '/api/tickets/5/work/requests/', { desk: 'e2e desk', agent: '' });
  // Once the run's record is written, the next write of the run is its outcome comment.
  await until(workTaken, (log) => log.slice(earlier).some((w) => w.path.endsWith('/api/tickets/5/work/')), 'the run recorded');
  await backlog.test('fail-next', { answer: 503, times: 1, hold_ms: 120000 });
  // Killed once the outcome comment is on the disk and the service holds its answer.
  const held = await until(
    async () => storedSession(5),
    (s) => s?.pending_writes.some((w) => w.label === 'outcome comment'),
    'the outcome comment owed',
  );
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await app.killAndRestart();

  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done', Date.now() + 90000)
  ).slice(earlier);
  const comments = (await demoGet(api('/api/tasks/5/comments/'))).filter((c) => /\*\*Done\*\*/.test(c.body));
  assert.equal(comments.length, 1, 'one outcome comment');
  assert.deepEqual(
    taken.filter((w) => w.method === 'PATCH').map((w) => w.body.status),
    ['done'],
    'one work status "done"',
  );
  assert.equal((await demoGet(api('/api/tickets/5/'))).stage_category, 'done');
  // The session was done on the disk with all its writes before the service answered.
  const labels = held.pending_writes.map((w) => w.label);
  assert.deepEqual([held.status, labels.length, labels[0], labels[2]], ['done', 3, 'outcome comment', 'work status']);
  assert.match(labels[1], /^move to /);
  const ended = storedSession(5);
  assert.deepEqual([ended.status, ended.pending_writes.length], ['done', 0]);
});

test('killed while the service holds its answer to the work record, the application moves the ticket into progress once', async () => {
  await deskReady();
  assert.equal((await app.invoke('work_remove', { taskId: 5 })).error, undefined);
  // A run that outlasts the test leaves the ticket in progress.
  await restartCompanion(['--run', 'outcome', '--run-ms', '600000']);
  const blocked = { id: 4, key: 'HBR-4' };
  assert.equal((await demoGet(api(`/api/tickets/${blocked.id}/`))).stage_category, 'blocked');
  const earlier = (await ticketEdits()).length;

  await backlog.test('fail-next', { answer: 503, times: 1, hold_ms: 120000 });
  await send('POST', `/api/tickets/${blocked.id}/work/requests/`, { desk: 'e2e desk', agent: '' });
  // Killed once the running session is on the disk and the service holds its answer to the record.
  const held = await until(
    async () => storedSession(blocked.id),
    (s) => s?.pending_writes?.some((w) => w.label === 'work record'),
    'the work record owed',
  );
  await new Promise((resolve) => setTimeout(resolve, 2000));
  await app.killAndRestart();

  const moved = await until(
    () => demoGet(api(`/api/tickets/${blocked.id}/`)),
    (t) => t.stage_category === 'in_progress',
    'the ticket moved into progress',
    Date.now() + 90000,
  );
  const edits = (await ticketEdits()).slice(earlier).filter((e) => e.path.endsWith(`/api/tickets/${blocked.id}/`));
  assert.deepEqual(edits.map((e) => e.body), [{ stage: moved.stage }], 'one move');
  // The running session was on the disk with its record and its move before the service answered.
  assert.deepEqual([held.status, held.pending_writes.map((w) => w.label)], ['running', ['work record', 'stage move']]);
});
