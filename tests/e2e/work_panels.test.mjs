import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openTicket, screenshotBothThemes, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, useWorkDesk } from './workDesk.mjs';

// A run's transcript beside the rest of the window: the fake companion's agent works for three
// seconds, then asks for a permission and waits there, as most runs soon need the person.
// HBR-9 and HBR-2 belong to the project "Mobile app" (1).
const { app, takeWorkFor } = useWorkDesk('panels');

const ticket = smallScreensTicket;
const otherTicket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };
const transcript = `document.querySelector('.tpanel.transcript')`;
const cancel = `[...${transcript}.querySelectorAll('.transcript-foot button')].find((b) => b.textContent === 'Cancel')`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** What a click at the middle of the element `selector` (a page expression) reaches: true when it
 * is that element or inside it, else the classes of what lies over it. */
async function reached(selector) {
  const { value } = await app.run(`
    const target = ${selector};
    const box = target.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return !!hit && target.contains(hit) ? true : String(hit?.closest('[class]')?.className ?? hit);`);
  return value;
}

test('a run whose transcript is open starts waiting, and nothing covers the transcript’s Cancel', async () => {
  await takeWorkFor(ticket.id, ['--run', 'asks', '--run-ms', '3000']);
  await app.resizeWindow(1280, 820);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  await app.waitFor(`${textOf(`${transcript}?.querySelector('.transcript-banner')`)}.startsWith('TKH is asking for permission.')`, 30000);
  // A toast of the change would be on screen by now.
  await pause(1000);
  await screenshotBothThemes(app, 'transcript-waiting');
  assert.equal(await reached(cancel), true);
  assert.deepEqual((await app.run(`return [...document.querySelectorAll('.toast-title')].map((t) => t.textContent);`)).value, []);
});

test('the Work page beside an open transcript shows each run’s line and what its agent is doing whole', async () => {
  const preview = 'Reading the cache code and the sync loop, then writing the file cache behind the backlog list so that a restart shows the last synced list.';
  const { error } = await app.invoke('work_save', {
    session: {
      ...otherTicket,
      task_id: otherTicket.id,
      project_id: 1,
      status: 'running',
      desk: 'bar-desk',
      agent: 'veldra',
      agent_name: 'Veldra',
      reliance: 4,
      model: 'opus',
      effort: 'high',
      // 1 h 59 min, for a minute or so yet.
      started_at: new Date(Date.now() - 119 * 60_000 + 20_000).toISOString(),
      preview,
    },
  });
  assert.equal(error, undefined);
  await app.pressKeys('\uE009', '3');
  await app.waitFor(`document.querySelectorAll('.work-item').length === 2 && ${transcript}`);
  await screenshotBothThemes(app, 'work-beside-transcript');
  // The run line and the note are the row's fourth and fifth children.
  const { value: rows } = await app.run(`
    const main = document.querySelector('.main').getBoundingClientRect();
    return [...document.querySelectorAll('.work-item')].map((row) => {
      const [line, note] = [...row.children].slice(3, 5);
      const whole = (part) => part.scrollWidth <= part.clientWidth && part.scrollHeight <= part.clientHeight && part.getBoundingClientRect().right <= main.right;
      return { key: row.querySelector('.key').textContent, line: line.textContent, whole: whole(line) && whole(note), note: note.textContent };
    });`);
  const other = rows.find((row) => row.key === otherTicket.key);
  assert.equal(other.line, 'bar-desk · Veldra · Claude · Opus · high · 1 h 59 min');
  assert.equal(other.note, `“${preview}”`);
  for (const row of rows) assert.ok(row.whole, `${row.key}: "${row.line}" and "${row.note}" read whole`);
});

test('a ticket opened from the palette while a transcript is open comes to sight', async () => {
  await openTicket(app, otherTicket);
  await screenshotBothThemes(app, 'ticket-after-transcript');
  assert.equal(await reached(`document.querySelector('.tpanel:not(.transcript) .tpanel-title')`), true);
});

test('a toast raised while the transcript is open keeps clear of both panels', async () => {
  // A window this wide shows a ticket beside the transcript.
  await app.resizeWindow(1440, 820);
  await app.run(`[...document.querySelectorAll('.work-item')].find((row) => row.querySelector('.key').textContent === args[0]).click();`, ticket.key);
  await app.waitFor(`${transcript} && document.querySelectorAll('.workspace > .tpanel').length === 2`);

  await app.run('document.querySelector(".sidebar .new-btn").click();');
  await app.waitFor(`document.querySelector(".modal[aria-label='New ticket'] [role=combobox]")`);
  await app.run(`
    const type = (field, text) => {
      field.focus();
      field.value = text;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    type(document.querySelector('.modal [role=combobox]'), 'mobile');`);
  await app.waitFor('document.querySelector(".modal .picker-list [role=option]")');
  await app.run(`document.querySelector('.modal [role=combobox]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await app.waitFor('document.querySelector(".modal .picker-input")?.textContent.includes("Mobile app")');
  await app.run(`
    const title = document.querySelector('.modal input[placeholder="What needs doing"]');
    title.value = 'Keep the cache across restarts';
    title.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.clickButton('Create ticket', `document.querySelector('.modal')`);
  await app.waitFor('[...document.querySelectorAll(".toast-title")].some((t) => t.textContent.startsWith("Created HBR-"))');
  await app.waitFor(`document.querySelectorAll('.workspace > .tpanel').length === 2`);
  await pause(400);
  await screenshotBothThemes(app, 'toast-beside-panels');

  const { value: overlaps } = await app.run(`
    const toasts = document.querySelector('.toasts').getBoundingClientRect();
    return [...document.querySelectorAll('.workspace > .tpanel')]
      .map((panel) => panel.getBoundingClientRect())
      .filter((box) => box.left < toasts.right && toasts.left < box.right && box.top < toasts.bottom && toasts.top < box.bottom)
      .map((box) => box.left);`);
  assert.deepEqual(overlaps, []);
  assert.equal(await reached(cancel), true);
  assert.equal(await reached(`document.querySelector('.toast button[title="Dismiss (Esc)"]')`), true);
  await app.resizeWindow(1280, 820);
});
