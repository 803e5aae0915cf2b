import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, demoKey, openProject, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const key = demoKey;
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

async function screenshots(name) {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(800)}`);
    await app.screenshot(`${name}-${theme}`);
  }
}

/** Drags a card onto a column with the page's own drag events, as the pointer would. */
async function dragCard(title, column) {
  await app.run(
    `const card = [...document.querySelectorAll('.tcard')].find((c) => c.querySelector('.tcard-title').textContent === args[0]);
     const target = document.querySelector('.column[aria-label="' + args[1] + '"]');
     const data = new DataTransfer();
     card.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
     ${pause(100)}
     target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
     ${pause(100)}
     target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
     card.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));`,
    title,
    column,
  );
}

const cardIn = (column, title) =>
  `[...document.querySelectorAll('.column[aria-label="${column}"] .tcard-title')].some((t) => t.textContent === ${JSON.stringify(title)})`;

async function fakeRequests() {
  const answer = await fetch(new URL('/__fake/requests', backlog.url));
  return answer.json();
}

async function useBacklog() {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url } });
}

async function typeKey(text) {
  await app.run(`
    const field = document.querySelector('.signin-card input[name=key]');
    field.value = args[0];
    field.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`, text);
}

test('a refused key shows its text on the sign-in screen', async () => {
  await useBacklog();
  await app.reload();
  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
  await typeKey('vrel_not_the_right_key_1');
  await app.waitFor('document.querySelector(".signin-card .error-note")?.textContent');
  const { value } = await app.run('return document.querySelector(".signin-card .error-note").textContent;');
  assert.match(value, /^Brindlewick doesn't accept this sign-in for Acme/);
  assert.deepEqual((await app.invoke('auth_status')).value.kind, 'none');
});

test('a key the service accepts signs in and opens the workspace', async () => {
  await typeKey(key);
  await app.waitFor('document.querySelector(".app > .workspace")');
  assert.equal((await app.invoke('auth_status')).value.kind, 'key');
});

test('an allowed call reaches the service and answers its JSON', async () => {
  const { value } = await app.invoke('api_get', { path: '/api/dashboard/' });
  assert.equal(typeof value, 'object');
  assert.notEqual(value, null);
});

test('a call outside the allow-list is refused before anything is sent', async () => {
  const before = (await fakeRequests()).length;
  const { error } = await app.invoke('api_get', { path: '/api/admin/users/' });
  assert.equal(error.kind, 'refused');
  assert.equal(error.status, 0);
  assert.match(error.message, /^this app does not make the call /);
  assert.equal((await fakeRequests()).length, before);
});

test('home shows the work in motion and the recent changes of the service', async () => {
  await app.waitFor('document.querySelectorAll(".change-row").length > 0', 30000);
  const mine = await serviceGet('/api/tickets/1/');
  const { value } = await app.run(`
    const card = (title) => [...document.querySelectorAll('.panel-card')].find((c) => c.querySelector('h2').textContent === title);
    return {
      motion: [...card('My work in motion').querySelectorAll('.trow-title')].map((t) => t.textContent),
      changes: card('Recent changes').querySelectorAll('.change-row').length,
    };`);
  assert.ok(value.motion.includes(mine.title), `${mine.title} is in motion`);
  assert.equal(value.changes, 14);
  await screenshots('home');
});

test('a card dragged to another stage moves the ticket on the service', async () => {
  await openProject(app, 'Harbour', 'Mobile app', 'board');
  await app.waitFor(cardIn('To do', 'Show a banner while offline'));
  await dragCard('Show a banner while offline', 'Review');
  await app.waitFor(cardIn('Review', 'Show a banner while offline'));
  await app.waitFor('!document.querySelector(".tcard.busy")');
  const moved = await serviceGet('/api/tickets/3/');
  assert.equal(moved.stage_name, 'Review');
  await screenshots('board');
});

test('a move the service refuses returns the card and says why', async () => {
  await backlog.test('refuse-next-write', { status: 400 });
  await dragCard('Show a banner while offline', 'Blocked');
  await app.waitFor('document.querySelector(".banner")?.textContent.includes("could not move to Blocked")');
  await app.waitFor(cardIn('Review', 'Show a banner while offline'));
  assert.equal((await serviceGet('/api/tickets/3/')).stage_name, 'Review');
});

test('the list sorts and filters', async () => {
  await openProject(app, 'Harbour', 'Mobile app', 'list');
  await app.waitFor('document.querySelectorAll(".ttable tbody tr").length > 0');
  const keys = 'return [...document.querySelectorAll(".ttable tbody .key")].map((k) => k.textContent);';
  await app.run(`[...document.querySelectorAll('.th-btn')].find((b) => b.textContent.startsWith('Key')).click();`);
  const { value: sorted } = await app.run(keys);
  const numbers = sorted.map((k) => Number(k.split('-')[1]));
  assert.deepEqual(numbers, [...numbers].sort((a, b) => b - a));
  await app.run(`
    const field = document.querySelector('input[aria-label="Filter by key or title"]');
    field.value = 'offline';
    field.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.waitFor('document.querySelectorAll(".ttable tbody tr").length === 2');
  await screenshots('list');
});

test('a saved board shows its own columns', async () => {
  await app.run(`[...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith('Payments triage')).click();`);
  await app.waitFor('document.querySelectorAll(".column").length >= 2', 20000);
  const { value } = await app.run('return [...document.querySelectorAll(".column")].map((c) => c.getAttribute("aria-label"));');
  assert.deepEqual(value.slice(0, 2), ['Doing', 'Stuck']);
});
