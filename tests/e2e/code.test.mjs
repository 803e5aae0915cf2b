import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const key = 'vrel_fake_personal_key_0001';
const control = '\uE009';
const enter = '\uE007';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

/** The fake web application's answer to a Git read (the API base without "/app"). */
async function gitGet(path) {
  const url = `${backlog.url.replace(/\/app$/, '')}/git/api${path}`;
  const answer = await fetch(url, { headers: { Authorization: `Bearer ${key}` } });
  assert.equal(answer.status, 200, `${path} answered ${answer.status}`);
  return answer.json();
}

async function findInPalette(query) {
  await app.pressKeys(control, 'k');
  await app.waitFor('document.querySelector(".find-input input") === document.activeElement');
  await app.run(
    `const field = document.querySelector('.find-input input');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    query,
  );
}

const texts = (selector) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent);`;

test('signs in to the demo organisation', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url } });
  await app.run('location.reload();');
  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
  await app.run(`
    const field = document.querySelector('.signin-card input[name=key]');
    field.value = args[0];
    field.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`, key);
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
});

test('a project’s Code tab shows its repository, open pull requests and recent commits', async () => {
  await findInPalette('Mobile app');
  await app.waitFor('document.querySelector(".find-item.on .find-title")?.textContent === "Mobile app"');
  await app.pressKeys(enter);
  await findInPalette('>Go to Code');
  await app.waitFor('document.querySelector(".find-item.on .find-title")?.textContent === "Go to Code"');
  await app.pressKeys(enter);
  await app.waitFor('document.querySelector(".repo-chip")');

  const { value: chips } = await app.run(texts('.repo-chip'));
  assert.deepEqual(chips, ['acme/harbour-appprimarymain']);

  const { pulls } = await gitGet('/repos/acme/harbour-app/pulls?status=open');
  const { commits } = await gitGet('/repos/acme/harbour-app/commits?ref=main&limit=20');
  await app.waitFor('document.querySelectorAll(".code-row").length >= 2');
  const { value: rows } = await app.run(texts('.code-row .code-ref'));
  const newestPulls = [...pulls].sort((a, b) => b.created_at.localeCompare(a.created_at)).map((p) => `#${p.number}`);
  assert.deepEqual(rows, [...newestPulls, ...commits.map((c) => c.short)]);
  const { value: tree } = await app.run(texts('.tree-row'));
  assert.ok(tree.includes('src') && tree.some((row) => row.startsWith('README.md')), tree.join(', '));
  await app.run(`${pause(800)}`);
  await app.screenshot('code-tab');
});

test('the filter keeps the rows that name the typed text', async () => {
  await app.run(`
    const field = document.querySelector('input[placeholder="Filter pull requests and commits (/)"]');
    field.value = 'offline';
    field.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.waitFor('document.querySelectorAll(".code-row").length === 1');
  const { value } = await app.run(texts('.code-row .code-ref'));
  assert.deepEqual(value, ['#1']);
});
