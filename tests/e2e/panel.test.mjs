import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const control = '\uE009';
const enter = '\uE007';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const ticketId = 9;

const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

/** Waits until the fake's copy of the ticket satisfies `check`. */
async function waitForService(check, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ticket = await serviceGet(`/api/tickets/${ticketId}/`);
    if (check(ticket)) return ticket;
    if (Date.now() > deadline) assert.fail(`the fake's ticket never changed: ${JSON.stringify(ticket)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('a ticket found with Ctrl+K opens in the panel', async () => {
  await signInToDemo(app, backlog.url);

  const ticket = await serviceGet(`/api/tickets/${ticketId}/`);
  await app.pressKeys(control, 'k');
  await app.waitFor('document.querySelector(".find-input input") === document.activeElement');
  await app.run(
    `const field = document.querySelector('.find-input input');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    ticket.key,
  );
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(ticket.title)}`);
  await app.pressKeys(enter);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(ticket.title)}`);
  const { value: head } = await app.run('return document.querySelector(".tpanel .key-btn").textContent;');
  assert.equal(head, ticket.key);
});

test('the panel renames the ticket on the service', async () => {
  const title = 'Login page broken on narrow screens';
  await app.run('document.querySelector(".tpanel .tpanel-title").click();');
  await app.waitFor('document.querySelector(".tpanel .title-edit input") === document.activeElement');
  await app.run(
    `const field = document.querySelector('.tpanel .title-edit input');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    `  ${title} `,
  );
  await app.pressKeys(enter);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(title)}`);
  await waitForService((t) => t.title === title);
});

test('the panel adds a label on the service', async () => {
  const labels = await serviceGet('/api/labels/');
  const before = (await serviceGet(`/api/tickets/${ticketId}/`)).labels;
  await app.run('document.querySelector(".tpanel .label-picker-box").click();');
  await app.waitFor('document.querySelector(".tpanel .label-picker-list > button[role=option]")');
  const { value: name } = await app.run(`
    const option = document.querySelector('.tpanel .label-picker-list > button[role=option]');
    option.click();
    return option.textContent;`);
  const added = (labels.results ?? labels).find((l) => l.name === name);
  assert.ok(added && !before.includes(added.id), `the picker offered ${name}, not a free label of the service`);
  await app.waitFor(`document.querySelector('.tpanel [aria-label=${JSON.stringify(`Remove ${name}`)}]')`);
  const saved = await waitForService((t) => t.labels.includes(added.id));
  assert.deepEqual([...saved.labels].sort(), [...before, added.id].sort());
});

test('the panel in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(1500)}`);
    await app.screenshot(`panel-${theme}`);
  }
});
