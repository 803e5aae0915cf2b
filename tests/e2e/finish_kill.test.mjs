import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
// HBR-2 is in Review, and its branch HBR-2-cache-backlog is on the fake Git; acme/harbour-app
// deploys through the job harbour-app.
const ticket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };
const goAheadStart = 'Go-ahead to merge and deploy';

const serviceRoot = () => backlog.url.replace(/\/app$/, '');
const goAheads = async () =>
  (await demoGet(`${backlog.url}/api/tasks/${ticket.id}/comments/`)).filter((c) => c.body.startsWith(goAheadStart));
const lastBuild = async () => (await demoGet(`${serviceRoot()}/deploy/api/jobs/harbour-app/`)).last_build;

const finishSection = `[...document.querySelectorAll('.tpanel .tpanel-section')].find((s) => s.querySelector('h3')?.textContent === 'Finish the work')`;
const stepIs = (label, state) =>
  `[...(${finishSection})?.querySelectorAll('.finish-step.s-${state} strong') ?? []].some((s) => s.textContent === ${JSON.stringify(label)})`;
const hasButton = (text) => `[...((${finishSection})?.querySelectorAll('button') ?? [])].some((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const followingBuild = `(${finishSection})?.textContent.includes('Reading again every 25 s')`;

async function openTicket() {
  await typeInPalette(app, ticket.key);
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(ticket.title)}`);
  await app.pressKeys(enter);
  await app.waitFor(`!!(${finishSection})`);
}

function click(text) {
  return app.run(`[...(${finishSection}).querySelectorAll('button')].find((b) => b.textContent.trim() === args[0]).click();`, text);
}

/** Polls the fake until `found` holds, without a round trip through the page, so that what
 * follows happens right after. */
async function onTheService(found, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (!(await found())) {
    if (Date.now() > deadline) throw new Error('the service never got there');
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** After a restart: the run as it resumes, given the go-ahead again wherever it asks for it. */
async function goOnAfterRestart() {
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
  await openTicket();
  await app.waitFor(`${hasButton('Finish the work…')} || ${hasButton('Merge and deploy')} || ${stepIs('Merge', 'done')}`, 30_000);
  if ((await app.run(`return ${hasButton('Finish the work…')};`)).value) {
    await click('Finish the work…');
    await click('Start');
  }
  await app.waitFor(`${hasButton('Merge and deploy')} || ${stepIs('Merge', 'done')}`, 30_000);
  if ((await app.run(`return ${hasButton('Merge and deploy')};`)).value) await click('Merge and deploy');
}

test('killed right after Merge and deploy, the app posts no second go-ahead and starts no second build', async () => {
  await signInToDemo(app, backlog.url);
  await openTicket();
  await click('Finish the work…');
  await click('Start');
  await app.waitFor(stepIs('Merge', 'waiting'), 30_000);

  await click('Merge and deploy');
  await onTheService(async () => (await goAheads()).length > 0);
  await app.killAndRestart();
  await goOnAfterRestart();

  // Killed again as the build starts.
  await onTheService(async () => (await lastBuild()) !== null, 60_000);
  await app.killAndRestart();
  await goOnAfterRestart();
  await app.waitFor(followingBuild, 60_000);

  const given = await goAheads();
  assert.equal(given.length, 1, given.map((c) => c.body).join('\n---\n'));
  assert.equal((await lastBuild()).id, 1, 'a second build was started');
});
