import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// A phone asks this desk to work tickets of the project "Mobile app" (1); the fake companion plays
// an agent whose last message opens with 138 letters, an emoji and 20 letters, so that the preview
// of 140 characters is cut right at the emoji. The runs take long enough to be seen running.
const says = `${'a'.repeat(138)}😀${'b'.repeat(20)}`;
const { app, backlog, api, send, takeWorkFor, workTaken, storedSession } = useWorkDesk('outbox');

let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(3, ['--run', 'outcome', '--run-ms', '4000', '--says', says]));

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
  await deskReady();
  const earlier = (await workTaken()).length;
  await send('POST', '/api/tickets/5/work/requests/', { desk: 'e2e desk', agent: '' });
  await until(async () => storedSession(5)?.status, (status) => status === 'running', 'the run running here');
  // Set once the start has read the ticket's comments, so only the outcome comment meets it.
  await backlog.test('fail-route', { route: '/api/tasks/{id}/comments/', answer: 503, times: 1 });

  await app.waitFor(`document.body.textContent.includes("The outcome comment will be written when it's back.")`, 30000);
  assert.match((await app.run(`return document.body.textContent;`)).value, /Can't reach Brindlewick/);
  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done')
  ).slice(earlier);
  assert.equal(taken.filter((w) => /\/api\/tasks\/5\/comments\/$/.test(w.path)).length, 1);
  assert.equal(storedSession(5).status, 'done');
});
