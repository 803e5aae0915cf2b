import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  openTicket,
  screenshotBothThemes,
  signInToDemo,
  textOf,
  typeInPalette,
  ticketWorkSection,
  useAppSession,
  useFakeBacklog,
} from './webdriver.mjs';
import { sendToBacklog } from './workDesk.mjs';

// Where the keyboard focus goes, by real key presses: dialogs take it, keep Tab inside and give it
// back; a ticket opened from the palette has it in its panel; the organisation menu lets go.
const app = useAppSession();
const backlog = useFakeBacklog();

const [tab, shift, enter, escape] = ['\uE004', '\uE008', '\uE007', '\uE00C'];
// HBR-2 belongs to the project "Mobile app" (1).
const ticket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };
const dialog = `document.querySelector('.modal')`;
const focusIn = (selector) => `!!(${selector})?.contains(document.activeElement)`;

/** Presses `keys` (one chord) `times` times; gives where the focus was after each press. */
async function walk(times, ...keys) {
  const seen = [];
  for (let i = 0; i < times; i++) {
    await app.pressKeys(...keys);
    const { value } = await app.run(`const f = document.activeElement;
      return { inDialog: ${focusIn(dialog)}, name: f?.getAttribute('aria-label') || f?.textContent?.trim().slice(0, 30) || f?.tagName };`);
    seen.push(value);
  }
  return seen;
}

test('a ticket opened from the palette has the focus in its panel', async () => {
  await sendToBacklog(backlog.url, 'PATCH', '/api/projects/1/', { agent_workable: true });
  await signInToDemo(app, backlog.url);
  await openTicket(app, ticket);
  await app.waitFor(focusIn(`document.querySelector('.tpanel')`));
  await app.pressKeys(tab);
  assert.equal((await app.run(`return ${focusIn(`document.querySelector('.tpanel-head')`)};`)).value, true);
});

test('a ticket chosen from the palette with the mouse has the focus in its panel too', async () => {
  await app.pressKeys(escape);
  await app.waitFor(`!document.querySelector('.tpanel')`);
  // Opened from a control of the page, which a dialog gives the focus back to when it keeps it.
  await app.run(`document.querySelector('.sidebar .new-btn').focus();`);
  await typeInPalette(app, ticket.key);
  await app.waitFor(`document.querySelector('.find-item.on .find-title')?.textContent === ${JSON.stringify(ticket.title)}`);
  await app.click('.find-item.on');
  await app.waitFor(`document.querySelector('.tpanel .tpanel-title')?.textContent === ${JSON.stringify(ticket.title)}`);
  await app.waitFor(focusIn(`document.querySelector('.tpanel')`));
});

test('the work setup dialog takes the focus, keeps Tab and Shift+Tab inside, and gives the focus back', async () => {
  const opener = `[...${ticketWorkSection}.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Choose a folder to work in'))`;
  await app.waitFor(opener);
  await app.run(`${opener}.focus();`);
  await app.pressKeys(enter);
  await app.waitFor(`${textOf(`${dialog}?.querySelector('.modal-title')`)} === 'Work tickets in TKH on this computer'`);
  await app.waitFor(focusIn(dialog));
  await screenshotBothThemes(app, 'focus-work-setup');

  const forward = await walk(12, tab);
  const backward = await walk(12, shift, tab);
  assert.deepEqual([...forward, ...backward].filter((at) => !at.inDialog), []);
  // Round the ends both ways: every control seen going forward is seen going back.
  assert.deepEqual(new Set(backward.map((at) => at.name)), new Set(forward.map((at) => at.name)));

  await app.pressKeys(escape);
  await app.waitFor(`!${dialog}`);
  assert.equal((await app.run(`return document.activeElement === ${opener};`)).value, true);
});

test('Shift+Tab stays in the new-ticket dialog', async () => {
  await app.run(`document.querySelector('.sidebar .new-btn').focus();`);
  await app.pressKeys(enter);
  await app.waitFor(`document.querySelector(".modal[aria-label='New ticket']")`);
  await app.waitFor(focusIn(dialog));
  assert.deepEqual((await walk(15, shift, tab)).filter((at) => !at.inDialog), []);
  await app.clickButton('Cancel', dialog);
  await app.waitFor(`!${dialog}`);
});

test('the organisation menu closes on Escape and on a click outside it', async () => {
  const menu = `document.querySelector('.org-menu')`;
  await app.click('.org-switcher .org');
  await app.waitFor(`${menu}?.querySelector('[role=menuitem]')`);
  await screenshotBothThemes(app, 'focus-org-menu');
  await app.pressKeys(escape);
  await app.waitFor(`!${menu}`);
  assert.equal((await app.run(`return document.activeElement === document.querySelector('.org-switcher .org');`)).value, true);

  await app.click('.org-switcher .org');
  await app.waitFor(menu);
  await app.click('.main .page-head h1, .main h1');
  await app.waitFor(`!${menu}`);
});
