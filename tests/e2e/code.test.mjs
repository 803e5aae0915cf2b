import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

/** The fake web application's answer to a Git read (the API base without "/app"). */
const gitGet = (path) => demoGet(`${backlog.url.replace(/\/app$/, '')}/git/api${path}`);

const findInPalette = (query) => typeInPalette(app, query);

const texts = (selector) => `return [...document.querySelectorAll(${JSON.stringify(selector)})].map((e) => e.textContent);`;

test('signs in to the demo organisation', async () => {
  await signInToDemo(app, backlog.url);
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
