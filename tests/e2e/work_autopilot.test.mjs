import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, useWorkDesk } from './workDesk.mjs';

// The fake companion is connected from the start, so the autopilot's gate opens as soon as it is
// switched on; the fake backlog hands out the claims the test queues. Tickets 5 and 9 belong to
// the project "Mobile app", open to agent work in the desk's folder.
const { app, backlog, send, takeWorkFor, workTaken } = useWorkDesk('autopilot');

const ownerTodoTicket = 5;
const claimedTicket = 9;
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const strip = `document.querySelector('section.autopilot-strip')`;

async function claims() {
  return (await fetch(new URL('/test/autopilot', backlog.url))).json();
}

const autopilotButtons = `[...document.querySelectorAll('[aria-label="Autopilot"] button')]`;

/** Sets the autopilot's mode on the settings screen. */
async function setAutopilot(mode) {
  await app.pressKeys('\uE009', ',');
  await app.waitFor(`${autopilotButtons}.some((b) => b.textContent === ${JSON.stringify(mode)})`);
  await app.run(`${autopilotButtons}.find((b) => b.textContent === args[0]).click();`, mode);
  await app.waitFor(`document.querySelector('[aria-label="Autopilot"] button[aria-pressed="true"]')?.textContent === ${JSON.stringify(mode)}`);
}

/** This desk's session of the ticket `taskId`, if any. */
async function sessionOf(taskId) {
  const { value: sessions } = await app.invoke('work_list');
  return sessions.find((s) => s.task_id === taskId);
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
  const label = await send('POST', '/api/labels/', { name: 'owner-todo' });
  await backlog.test('change', { ticket: ownerTodoTicket, fields: { labels: [label.id] } });
  await backlog.test('autopilot', { claims: [{ ticket: ownerTodoTicket }], reason: 'empty' });
  // A run outlasts the test file, so it stays running while the views are read.
  await takeWorkFor(claimedTicket, ['--run', 'outcome', '--run-ms', '300000']);

  await setAutopilot('On');
  const [released] = await until(claims, (list) => list.some((c) => c.released), 'the claim released');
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

test('with the autopilot on, the next claim starts as a run on the companion, shown in the strip and the Work view', async () => {
  await backlog.test('autopilot', { claims: [{ ticket: claimedTicket }] });
  // After the released claim the service had nothing ("empty"), which holds the autopilot off
  // for five minutes; a change of its settings asks again at once.
  await setAutopilot('Off');
  await setAutopilot('On');

  const [, claim] = await until(claims, (list) => list.length === 2, 'the second claim');
  assert.deepEqual(claim, { id: 2, desk_id: 1, ticket: claimedTicket, released: false, reason: null });
  const session = await until(() => sessionOf(claimedTicket), (s) => s?.status === 'running', 'the run running here');
  assert.deepEqual([session.trigger, session.claim, session.claim_desk], ['autopilot', 2, 1]);
  const [record] = await until(workTaken, (log) => log.length > 0, 'the run recorded');
  assert.equal(record.path.replace(/^.*\/api\//, '/api/'), `/api/tickets/${claimedTicket}/work/`);
  assert.deepEqual([record.body.claim, record.body.desk_id, record.body.conversation], [2, 1, session.conversation]);

  await app.pressKeys('\uE009', '3');
  await app.waitFor(`${strip}?.textContent.includes('running 1 of 2')`);
  assert.match((await app.run(`return ${strip}.textContent;`)).value, /^Autopilot e2e desk · On · running 1 of 2 · failures 0 of 3 · spend: \$0\.00$/);
  const running = `document.querySelector('.work-list [role="group"][aria-label="Running (1)"]')`;
  await app.waitFor(`${running}?.querySelector('.work-item .key')?.textContent === 'HBR-${claimedTicket}'`);
  // The title and the autopilot's chip keep their room in the row beside the activity.
  const { value: row } = await app.run(`
    const item = ${running}.querySelector('.work-item');
    const shown = (element) => {
      const r = element.getBoundingClientRect();
      return r.width > 40 && document.elementFromPoint(r.left + 20, r.top + r.height / 2) === element;
    };
    const chip = item.querySelector('.autopilot-chip');
    return {
      title: shown(item.querySelector('.work-title .ellipsis')),
      chip: chip.textContent,
      chipShown: shown(chip),
      tip: chip.title,
      inRow: chip.getBoundingClientRect().right <= item.querySelector('.work-title').getBoundingClientRect().right + 1,
    };`);
  assert.deepEqual(row, { title: true, chip: `Autopilot · ${session.model}`, chipShown: true, tip: 'Started by autopilot', inRow: true });
  await inBothThemes('work-view-autopilot-run', '.work-page');
  await inBothThemes('autopilot-strip-running', 'section.autopilot-strip');
});
