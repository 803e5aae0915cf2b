import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, demoKey, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
// HBR-2 is in Review, and its branch HBR-2-cache-backlog is on the fake Git.
const ticket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };
const branch = 'HBR-2-cache-backlog';
// The deploy is read every 25 s and the fake build takes three reads to finish.
const deployTimeoutMs = 150_000;

const serviceComments = () => demoGet(`${backlog.url}/api/tasks/${ticket.id}/comments/`);
const gitGet = (path) => demoGet(`${backlog.url.replace(/\/app$/, '')}/git/api${path}`);

/** The bodies of the ticket's comments that begin with `start`. */
async function commentsStarting(start) {
  return (await serviceComments()).map((c) => c.body).filter((body) => body.startsWith(start));
}

async function openTicket() {
  await typeInPalette(app, ticket.key);
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(ticket.title)}`);
  await app.pressKeys(enter);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(ticket.title)}`);
}

const finishSection = `[...document.querySelectorAll('.tpanel .tpanel-section')].find((s) => s.querySelector('h3')?.textContent === 'Finish the work')`;

/** The section's steps as {label: state}, e.g. {"Pull request": "done", ...}. */
async function stepStates() {
  const { value } = await app.run(`
    const section = ${finishSection};
    return Object.fromEntries([...(section?.querySelectorAll('.finish-step') ?? [])].map((step) => [
      step.querySelector('strong').textContent,
      [...step.classList].find((c) => c.startsWith('s-')).slice(2),
    ]));`);
  return value;
}

const stepIs = (label, state) =>
  `[...(${finishSection})?.querySelectorAll('.finish-step.s-${state} strong') ?? []].some((s) => s.textContent === ${JSON.stringify(label)})`;

function clickInSection(text) {
  return app.run(
    `[...(${finishSection}).querySelectorAll('button')].find((b) => b.textContent.trim() === args[0]).click();`,
    text,
  );
}

let pull;

test('Finish the work opens a pull request of the ticket’s branch and waits for the go-ahead', async () => {
  await signInToDemo(app, backlog.url);
  await openTicket();
  await app.waitFor(`!!(${finishSection})`);
  const { value: target } = await app.run(`return (${finishSection}).querySelector('.section-head .mono').textContent;`);
  assert.equal(target, `${branch} → main · acme/harbour-app`);

  await clickInSection('Finish the work…');
  await clickInSection('Start');
  await app.waitFor(stepIs('Merge', 'waiting'));
  assert.deepEqual(await stepStates(), {
    'Pull request': 'done',
    Merge: 'waiting',
    Deploy: 'todo',
    Confirm: 'todo',
    'Comment on the ticket': 'todo',
  });
  const { pulls } = await gitGet('/repos/acme/harbour-app/pulls?status=open');
  pull = pulls.find((p) => p.head === branch);
  assert.ok(pull, 'no open pull request of the branch');
  assert.equal(pull.title, `${ticket.key}: ${ticket.title}`);
});

test('the go-ahead is posted once, then the pull request is merged and the deploy starts', async () => {
  await clickInSection('Merge and deploy');
  await app.waitFor(stepIs('Deploy', 'active'), 30_000);
  await app.waitFor(`(${finishSection}).textContent.includes('Reading again every 25 s')`);

  const goAheads = await commentsStarting('Go-ahead to merge and deploy, given by Robin Ash');
  assert.equal(goAheads.length, 1, goAheads.join('\n---\n'));
  assert.match(goAheads[0], new RegExp(`pull request #${pull.number}: ${branch} into main in acme/harbour-app`));
  const merged = await gitGet(`/repos/acme/harbour-app/pulls/${pull.number}`);
  assert.equal(merged.status, 'merged');
});

test('after a restart the run resumes and ends with the result comment', async () => {
  await app.restart();
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
  await openTicket();
  await app.waitFor(`!!(${finishSection})`);
  const resumed = await stepStates();
  assert.equal(resumed['Pull request'], 'done');
  assert.equal(resumed.Merge, 'done');
  assert.ok(['active', 'done'].includes(resumed.Deploy), JSON.stringify(resumed));

  await app.waitFor(stepIs('Comment on the ticket', 'done'), deployTimeoutMs);
  assert.deepEqual(await stepStates(), {
    'Pull request': 'done',
    Merge: 'done',
    Deploy: 'done',
    Confirm: 'done',
    'Comment on the ticket': 'done',
  });
  const results = await commentsStarting('Finish the work: ');
  assert.equal(results.length, 1, results.join('\n---\n'));
  assert.match(results[0], /^Finish the work: deployed and verified\./);
  assert.match(results[0], new RegExp(`Pull request #${pull.number} \\(${branch} into main\\) merged as [0-9a-f]{40}, on Robin Ash's go-ahead`));
  assert.equal((await commentsStarting('Go-ahead to merge and deploy')).length, 1);

  await app.run(`(${finishSection}).scrollIntoView(); ${pause(800)}`);
  await app.screenshot('finish-section');
});
