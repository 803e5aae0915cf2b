import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoKey, signInToDemo, startFakeCompanion, useAppSession, useFakeBacklog } from './webdriver.mjs';

// The fake companion is connected from the start, so the autopilot's gate opens as soon as it is
// switched on; the fake backlog hands out the claims the test queues.
const scratch = mkdtempSync(join(tmpdir(), 'brindle-e2e-autopilot-'));
const tkhFolder = join(scratch, 'appdata', 'com.tinkerhaw.desktop');
const project = join(scratch, 'mobile');
mkdirSync(project);
const app = useAppSession({ env: { APPDATA: join(scratch, 'appdata') } });
const backlog = useFakeBacklog();
let companion;
after(async () => {
  await companion?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const ownerTodoTicket = 5;
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const strip = `document.querySelector('section.autopilot-strip')`;

async function asDemo(method, path, body) {
  const answer = await fetch(new URL(`/app/api${path}`, backlog.url), {
    method,
    headers: { Authorization: `Bearer ${demoKey}`, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.ok(answer.status < 300, `${path} answered ${answer.status}`);
  return answer.json();
}

async function claims() {
  return (await fetch(new URL('/test/autopilot', backlog.url))).json();
}

async function inBothThemes(name, selector) {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(600)}`);
    await app.screenshot(`${name}-${theme}`);
    const { value: box } = await app.run(`const r = document.querySelector(args[0]).getBoundingClientRect();
      return { w: r.width, h: r.height, onTop: !!document.elementFromPoint(r.left + 4, r.top + 4)?.closest(args[0]) };`, selector);
    assert.ok(box.w > 200 && box.h > 10 && box.onTop, JSON.stringify(box));
  }
  await app.run(`document.documentElement.removeAttribute('data-theme');`);
}

test('switched on in the settings, the autopilot releases a claim for an owner-todo ticket with its reason', async () => {
  companion = await startFakeCompanion(tkhFolder, ['--project', project]);
  const label = await asDemo('POST', '/labels/', { name: 'owner-todo' });
  await backlog.test('change', { ticket: ownerTodoTicket, fields: { labels: [label.id] } });
  await backlog.test('autopilot', { claims: [{ ticket: ownerTodoTicket }], reason: 'empty' });
  await signInToDemo(app, backlog.url);
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`);

  await app.pressKeys('\uE009', ',');
  await app.waitFor(`[...document.querySelectorAll('[aria-label="Autopilot"] button')].some((b) => b.textContent === 'On')`);
  await app.run(`[...document.querySelectorAll('[aria-label="Autopilot"] button')].find((b) => b.textContent === 'On').click();`);
  await app.waitFor(`document.querySelector('[aria-label="Autopilot"] button[aria-pressed="true"]')?.textContent === 'On'`);

  let released;
  for (let i = 0; i < 100 && !released; i += 1) {
    [released] = (await claims()).filter((c) => c.released);
    if (!released) await new Promise((r) => setTimeout(r, 200));
  }
  assert.deepEqual(released, {
    id: 1,
    desk_id: 1,
    ticket: ownerTodoTicket,
    released: true,
    reason: "it is the owner's own to-do (labelled owner-todo); autopilot leaves it to them.",
  });
  const { value: sessions } = await app.invoke('work_list');
  assert.deepEqual(sessions, []);
  const { value: stored } = await app.invoke('settings_get');
  assert.equal(stored.autopilot.mode, 'on');
});

test('the Work view shows the desk’s autopilot in its strip, beside an empty list and the activity', async () => {
  await app.pressKeys('\uE009', '3');
  await app.waitFor(`${strip}?.textContent.startsWith('Autopilot ')`);
  const { value: line } = await app.run(`return ${strip}.textContent;`);
  assert.match(line, /^Autopilot .+ · On · running 0 of 2 · failures 1 of 3 · spend: \$0\.00$/);
  await app.waitFor(`document.querySelector('.work-page .empty-title')?.textContent === 'Nothing running.'`);
  const { value: layout } = await app.run(`
    const page = document.querySelector('.work-page').getBoundingClientRect();
    const feed = document.querySelector('section.work-feed').getBoundingClientRect();
    const s = ${strip}.getBoundingClientRect();
    return { stripAbove: s.bottom <= feed.top + 1, feedInside: feed.right <= page.right + 1, stripWide: s.width > page.width / 2 };`);
  assert.deepEqual(layout, { stripAbove: true, feedInside: true, stripWide: true });
  await inBothThemes('work-view', '.work-page');
  await inBothThemes('autopilot-strip', 'section.autopilot-strip');
});
