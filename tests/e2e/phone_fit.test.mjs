// The phone form fits its screen: nothing spills sideways, texts read whole without the key caps a
// phone hides, the Ask section's choices show whole, and revealing a card moves only what must.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  backAndBanner,
  documentScroll,
  openTicket,
  phoneEnv,
  screenshotBothThemes,
  signInToDemo,
  stillDocument,
  textOf,
  ticketWorkSection,
  useAppSession,
  useFakeBacklog,
} from './webdriver.mjs';
import { ownDesk, sendToBacklog, smallScreensTicket } from './workDesk.mjs';

const app = useAppSession({ env: phoneEnv });
const backlog = useFakeBacklog();

const ticket = smallScreensTicket;
const uxDesk = ownDesk(8, 'ux-desk', 'shop');
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

test('on a phone Home fits the screen, with nothing to scroll sideways', async () => {
  await sendToBacklog(backlog.url, 'PATCH', '/api/projects/1/', { agent_workable: true });
  await backlog.test('autopilot', { desks: [uxDesk] });
  await signInToDemo(app, backlog.url);
  await app.resizeWindow(412, 860);
  await app.waitFor('document.querySelector(".home .change-row")');
  const { value: sideways } = await app.run(`const main = document.querySelector('.main'); return main.scrollWidth - main.clientWidth;`);
  assert.equal(sideways, 0);
  assert.deepEqual(await documentScroll(app), stillDocument);
  await screenshotBothThemes(app, 'phone-home');
});

test('on a phone the empty Work page says how to start without the hidden key caps', async () => {
  await app.pressKeys('\uE009', '3');
  await app.waitFor('document.querySelector(".work-page .empty-body")');
  const { value: hint } = await app.run(`return document.querySelector('.work-page .empty-body').innerText;`);
  assert.equal(hint, 'Open a ticket and press Ask a desk to work this.');
  await screenshotBothThemes(app, 'phone-work-empty');
});

test('on a phone the Ask section’s desk and folder fit the screen and show their whole choice', async () => {
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Ask a desk to work this')`);
  const { value: picks } = await app.run(`
    const section = ${ticketWorkSection};
    const room = section.getBoundingClientRect();
    const desk = [...section.querySelectorAll('.work-pick')].find((pick) => pick.textContent.startsWith('Work on')).querySelector('select');
    const folder = section.querySelector('select[aria-label="The folder on ux-desk to work in"]');
    return [desk, folder].map((select) => {
      // The width the select takes when nothing bounds it and its choice is its only option.
      const free = select.parentElement.appendChild(select.cloneNode(false));
      free.append(new Option(select.selectedOptions[0].textContent));
      free.style.cssText = 'position: absolute; visibility: hidden; width: auto; max-width: none; flex: none';
      const needed = free.getBoundingClientRect().width;
      free.remove();
      const box = select.getBoundingClientRect();
      return { choice: select.selectedOptions[0].textContent, inside: box.left >= room.left && box.right <= room.right + 0.5, whole: box.width >= needed - 0.5 };
    });`);
  assert.deepEqual(picks, [
    { choice: 'ux-desk', inside: true, whole: true },
    { choice: 'shop (where ux-desk works this project)', inside: true, whole: true },
  ]);
  await app.run(`${ticketWorkSection}.scrollIntoView({ block: 'start' });`);
  await screenshotBothThemes(app, 'phone-ask-choices');
});

test('on a phone Open in board shows the card and leaves the page’s head where it was', async () => {
  await app.clickButton('Open in board', 'document.querySelector(".tpanel-head")');
  await app.waitFor('document.querySelector(".tcard.focus")');
  await app.run(`${pause(500)} document.querySelector('.tpanel button[title="Close (Esc)"]').click();`);
  await app.waitFor('!document.querySelector(".tpanel")');
  const { value: page } = await app.run(`
    const main = document.querySelector('.main');
    const view = main.getBoundingClientRect();
    const card = document.querySelector('.tcard.focus').getBoundingClientRect();
    return {
      mainScrolled: main.scrollTop,
      cardShown: card.top >= view.top && card.bottom <= view.bottom,
      backClearOfHead: document.querySelector('.back-btn').getBoundingClientRect().bottom <= document.querySelector('.page-head').getBoundingClientRect().top,
    };`);
  assert.deepEqual(page, { mainScrolled: 0, cardShown: true, backClearOfHead: true });
  assert.deepEqual(await documentScroll(app), stillDocument);
  await screenshotBothThemes(app, 'phone-open-in-board');
});

test('on a phone the Back button stays under a banner, clear of it, while the page scrolls', async () => {
  await backlog.test('refuse-next-write');
  await app.run('document.querySelector(".project-page input[type=checkbox]").click();');
  await app.waitFor('document.querySelector(".banner")?.textContent.includes("Could not save the Done setting")');
  assert.deepEqual(await backAndBanner(app), { below: true, onTop: true }, 'at the top of the page');
  await screenshotBothThemes(app, 'phone-board-banner');
  const { value: scrolled } = await app.run(`const main = document.querySelector('.main'); main.scrollTop = main.scrollHeight; ${pause(300)} return main.scrollTop;`);
  assert.ok(scrolled > 0, 'the page scrolled');
  assert.deepEqual(await backAndBanner(app), { below: true, onTop: true }, 'with the page scrolled');
  await screenshotBothThemes(app, 'phone-board-banner-scrolled');
});
