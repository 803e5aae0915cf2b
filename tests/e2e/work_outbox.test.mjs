import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// A phone asks this desk to work tickets of the project "Mobile app" (1); the fake companion plays
// an agent whose last message opens with 138 letters, an emoji and 20 letters, so that the preview
// of 140 characters is cut right at the emoji.
const says = `${'a'.repeat(138)}😀${'b'.repeat(20)}`;
const { app, backlog, api, send, companionPlaying, workTaken, storedSession, companionRequests, companionRow, releaseAgent, whileWorkFileRefused } =
  useWorkDesk('outbox');

/** The desk with the fake companion started afresh, its agents running as above and as `more` says. */
const deskReady = (more = []) => companionPlaying(['--run', 'outcome', '--run-ms', '4000', '--says', says, ...more], 3);
/** The agent stands still before its last message until the test lets it go on. */
const holdingAgent = ['--hold-at', '1'];

const bannerText = async () => (await app.run(`return document.querySelector('.banner')?.textContent ?? null;`)).value;

test('a run whose agent writes an emoji where the preview is cut ends done, here and on the service, with no banner', async () => {
  await deskReady();
  await send('POST', '/api/tickets/3/work/requests/', { desk: 'e2e desk', agent: '' });
  const taken = await until(workTaken, (log) => log.some((w) => w.body.status === 'done'), 'the run recorded done');
  assert.deepEqual(taken.at(-1).body, { status: 'done', summary: 'Login works again.' });

  assert.equal(storedSession(3).status, 'done');
  assert.equal((await demoGet(api('/api/tickets/3/'))).stage_category, 'done');
  assert.equal(await bannerText(), null);
});

test('an outcome comment the service answers with 503 is told as waiting, and written once it is back', async () => {
  await deskReady(holdingAgent);
  const earlier = (await workTaken()).length;
  await send('POST', '/api/tickets/5/work/requests/', { desk: 'e2e desk', agent: '' });
  const running = await until(async () => storedSession(5), (s) => s?.status === 'running', 'the run running here');
  // Set once the start has read the ticket's comments, so only the outcome comment meets it.
  await backlog.test('fail-route', { route: '/api/tasks/{id}/comments/', answer: 503, times: 1 });
  await releaseAgent(running);

  await app.waitFor(`document.body.textContent.includes("The outcome comment will be written when it's back.")`, 30000);
  assert.match((await app.run(`return document.body.textContent;`)).value, /Can't reach Brindlewick/);
  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done')
  ).slice(earlier);
  assert.equal(taken.filter((w) => /\/api\/tasks\/5\/comments\/$/.test(w.path)).length, 1);
  assert.equal(storedSession(5).status, 'done');
});

const agentsStarted = async (since) => (await companionRequests()).slice(since).filter((r) => r.method === 'agent.new').length;

test('a work request while work.json cannot be written starts no agent, and the next one runs once it can', async () => {
  await deskReady();
  const asked = (await companionRequests()).length;
  await whileWorkFileRefused(async () => {
    const refused = await send('POST', '/api/tickets/6/work/requests/', { desk: 'e2e desk', agent: '' });
    const told = await until(
      () => demoGet(api(`/api/tickets/6/work/requests/${refused.id}/`)),
      (request) => request.state === 'failed',
      'the request told failed',
    );
    assert.match(told.reason, /^cannot write .*work\.json/);
    assert.match(await bannerText(), /^The work state could not be saved\. cannot write /);
    assert.equal(await agentsStarted(asked), 0);
  });

  const earlier = (await workTaken()).length;
  await send('POST', '/api/tickets/6/work/requests/', { desk: 'e2e desk', agent: '' });
  await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the second request run to done');
  assert.equal(storedSession(6).status, 'done');
  assert.equal(await agentsStarted(asked), 1);
  assert.equal(await bannerText(), null);
});

test('a finish that work.json refuses ends done once it can be written again, with the application open', async () => {
  await deskReady(holdingAgent);
  const earlier = (await workTaken()).length;
  await send('POST', '/api/tickets/5/work/requests/', { desk: 'e2e desk', agent: '' });
  // Once the record and the move are on the service and work.json holds that, nothing but the
  // page's saves writes work.json.
  const running = await until(
    () => storedSession(5),
    (s) => s?.status === 'running' && s.server_conversation === s.conversation && s.pending_writes.length === 0,
    'the run recorded',
  );
  await whileWorkFileRefused(async () => {
    await releaseAgent(running);
    await until(() => companionRow(running), (row) => row?.status === 'idle', 'the agent done');
    await app.waitFor(`document.querySelector('.banner')?.textContent.startsWith('The work state could not be saved.')`, 30000);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal((await workTaken()).slice(earlier).filter((w) => w.body.status === 'done').length, 0);
  });

  await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done');
  assert.equal(storedSession(5).status, 'done');
  assert.equal((await demoGet(api('/api/tickets/5/'))).stage_category, 'done');
  assert.equal(await bannerText(), null);
});
