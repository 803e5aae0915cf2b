// What matters stays on screen: home beside an open ticket, a very long title, the Back button
// under a banner, and the minimum window width.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  backAndBanner,
  documentScroll,
  openTicket,
  signInToDemo,
  stillDocument,
  textOf,
  ticketWorkSection,
  typeInPalette,
  useAppSession,
  useFakeBacklog,
} from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
const escape = '\uE00C';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const longTicket = 5;
const longTitle = 'Dark mode for the login screen, '.repeat(160).trim();

async function resizeWindow(width) {
  await app.request('POST', `/session/${app.id}/window/rect`, { width, height: 820 });
  await app.waitFor(`window.innerWidth === ${width}`);
}

async function screenshots(name) {
  const { value: width } = await app.run('return window.innerWidth;');
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(800)}`);
    await app.screenshot(`fit-${name}-${width}-${theme}`);
  }
}

async function openFirstHomeTicket() {
  await app.run('document.querySelector(".home .trow").click();');
  await app.waitFor('document.querySelector(".tpanel .tpanel-title")');
}

async function closeTicket() {
  await app.pressKeys(escape);
  await app.waitFor('!document.querySelector(".workspace.with-panel")');
}

/** How the home page lays out its rows: the lines of each key, the title widths, what spills. */
async function homeLayout() {
  const { value } = await app.run(`
    const lines = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    };
    const spills = [];
    for (const row of document.querySelectorAll('.home .trow, .home .change-row, .home .prog-row')) {
      const card = row.closest('.panel-card').getBoundingClientRect();
      for (const part of row.querySelectorAll('*')) {
        const box = part.getBoundingClientRect();
        if (box.width > 0 && (box.left < card.left - 0.5 || box.right > card.right + 0.5)) spills.push(part.className + ': ' + part.textContent);
      }
    }
    const grid = getComputedStyle(document.querySelector('.home-grid')).gridTemplateColumns;
    return {
      wrappedKeys: [...document.querySelectorAll('.home .key')].filter((k) => lines(k) > 1).map((k) => k.textContent),
      titleWidths: [...document.querySelectorAll('.home .trow-title')].map((t) => Math.round(t.getBoundingClientRect().width)),
      spills,
      columns: grid.split(' ').length,
    };`);
  return value;
}

test('a ticket renamed to a very long title reaches home', async () => {
  await signInToDemo(app, backlog.url);
  await backlog.test('change', { ticket: longTicket, fields: { title: longTitle } });
  await app.waitFor(
    `[...document.querySelectorAll('.change-row')].some((row) => row.textContent.includes(${JSON.stringify(longTitle.slice(0, 200))}))`,
    30000,
  );
});

test('every recent change shows its change text whole while the title gives way', async () => {
  const { value: rows } = await app.run(`
    return [...document.querySelectorAll('.change-row')].map((row) => {
      const what = row.querySelector('.change-what');
      const title = row.querySelector('.change-title');
      return {
        what: what.textContent,
        whole: what.scrollWidth <= what.clientWidth && what.getBoundingClientRect().right <= row.getBoundingClientRect().right,
        titleCut: !!title && title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === 'ellipsis',
      };
    });`);
  assert.equal(rows.length, 14);
  for (const row of rows) assert.ok(row.what !== '' && row.whole, `"${row.what.slice(-40)}" shows whole`);
  assert.ok(rows.some((row) => row.titleCut), 'the long title ends in an ellipsis');
  await screenshots('home');
});

test('every recent change keeps a dozen characters of its title beside the change text', async () => {
  // Measured apart from the page: the web view gives a cut line's text the width left to it.
  const { value: titles } = await app.run(`
    const pen = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('.change-title')].map((title) => {
      pen.font = getComputedStyle(title).font;
      const dozen = pen.measureText([...title.textContent].slice(0, 12).join('')).width;
      return { text: title.textContent.slice(0, 30), shown: title.clientWidth, dozen };
    });`);
  for (const title of titles) assert.ok(title.shown >= title.dozen - 0.5, `"${title.text}" shows ${title.shown} of ${title.dozen} px`);
});

test('home beside an open ticket keeps keys on one line, titles readable and rows inside their cards', async () => {
  assert.equal((await homeLayout()).columns, 2, 'without a panel the page has room for two columns');
  await openFirstHomeTicket();
  await screenshots('home-ticket');
  const layout = await homeLayout();
  assert.deepEqual(layout.wrappedKeys, []);
  assert.deepEqual(layout.spills, []);
  assert.equal(layout.columns, 1, 'the page beside the panel has one column');
  assert.ok(Math.min(...layout.titleWidths) >= 120, `titles are ${layout.titleWidths} px wide`);
  await closeTicket();
});

test('a card shows three lines of a very long title and the panel bounds it', async () => {
  await typeInPalette(app, 'Mobile app');
  await app.waitFor('document.querySelector(".find-item.on .find-title")?.textContent === "Mobile app"');
  await app.pressKeys(enter);
  const card = `[...document.querySelectorAll('.tcard')].find((c) => c.querySelector('.tcard-title').textContent === ${JSON.stringify(longTitle)})`;
  await app.waitFor(card);
  const { value: onCard } = await app.run(`
    const title = ${card}.querySelector('.tcard-title');
    return { height: title.getBoundingClientRect().height, line: parseFloat(getComputedStyle(title).lineHeight) };`);
  assert.ok(onCard.height <= 3 * onCard.line + 0.5, `the card's title is ${onCard.height} px high`);

  await app.run(`${card}.click();`);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(longTitle)}`);
  await screenshots('long-title');
  const { value: inPanel } = await app.run(`
    const title = document.querySelector('.tpanel .tpanel-title');
    const body = document.querySelector('.tpanel .tpanel-body').getBoundingClientRect();
    return {
      height: title.getBoundingClientRect().height,
      scrolls: title.scrollHeight > title.clientHeight && ['auto', 'scroll'].includes(getComputedStyle(title).overflowY),
      fieldsTop: document.querySelector('.tpanel .kv-grid').getBoundingClientRect().top - body.top,
      bodyHeight: body.height,
    };`);
  assert.ok(inPanel.height <= 200, `the panel's title is ${inPanel.height} px high`);
  assert.ok(inPanel.scrolls, 'the rest of the title scrolls into view');
  assert.ok(inPanel.fieldsTop < inPanel.bodyHeight / 2, 'the fields are in view below the title');
  await closeTicket();
});

test('the Back button stays clickable under a banner, clear of it, at both widths', async () => {
  await backlog.test('refuse-next-write');
  await app.run('document.querySelector(".project-page input[type=checkbox]").click();');
  await app.waitFor('document.querySelector(".banner")?.textContent.includes("Could not save the Done setting")');
  for (const width of [1280, 900]) {
    await resizeWindow(width);
    assert.deepEqual(await backAndBanner(app), { below: true, onTop: true }, `the Back button at ${width} px`);
    await screenshots('board-banner');
  }
  await app.run(`
    const box = document.querySelector('.back-btn').getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    hit.dispatchEvent(new MouseEvent('click', { bubbles: true }));`);
  await app.waitFor('document.querySelector(".home")');
});

test('at the minimum width an open ticket leaves the page its own width', async () => {
  await resizeWindow(900);
  await app.run(`[...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith('Home')).click();`);
  await app.waitFor('document.querySelector(".home .trow")');
  await screenshots('home');
  const { value: alone } = await app.run('return document.querySelector(".main").getBoundingClientRect().width;');
  await openFirstHomeTicket();
  const { value } = await app.run(`
    const main = document.querySelector('.main').getBoundingClientRect();
    const panel = document.querySelector('.tpanel').getBoundingClientRect();
    const sidebar = document.querySelector('.sidebar').getBoundingClientRect();
    const hit = document.elementFromPoint(panel.left + panel.width / 2, panel.top + panel.height / 2);
    return {
      main: main.width,
      panelInside: panel.left >= sidebar.right && panel.right <= window.innerWidth,
      panelOnTop: !!hit?.closest('.tpanel'),
    };`);
  assert.equal(value.main, alone, 'the page keeps its width');
  assert.ok(value.panelInside && value.panelOnTop, 'the panel lies whole over the page');
  assert.deepEqual((await homeLayout()).spills, []);
  await screenshots('home-ticket');
});

const cacheTicket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };

async function saveSession(ticket, fields) {
  const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();
  const session = { task_id: ticket.id, key: ticket.key, title: ticket.title, project_id: 1, desk: 'e2e desk', agent: 'claude', agent_name: 'Claude', started_at: minutesAgo(12), ...fields };
  const { error } = await app.invoke('work_save', { session });
  assert.equal(error, undefined);
}

test('Open in board from a ticket with a finished run leaves the window where it is', async () => {
  // In a window this low the ticket's Work section ends below the window's bottom edge.
  await app.resizeWindow(1280, 600);
  await saveSession(cacheTicket, { status: 'done', ended_at: new Date().toISOString() });
  await openTicket(app, cacheTicket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Done in')`);
  assert.deepEqual(await documentScroll(app), stillDocument);

  await app.clickButton('Open in board', 'document.querySelector(".tpanel-head")');
  await app.waitFor('document.querySelector(".tcard.focus")');
  await app.run(pause(500));
  assert.deepEqual(await documentScroll(app), stillDocument);
  await screenshots('open-in-board');
  await closeTicket();
  await app.resizeWindow(1280, 820);
});

test('the Work page beside an open ticket keeps every run clear of the activity column', async () => {
  await saveSession({ id: 1, key: 'HBR-1', title: 'Offline mode for the ticket list' }, { status: 'running' });
  await saveSession({ id: 3, key: 'HBR-3', title: 'Show a banner while offline' }, { status: 'failed', error: 'the agent stopped', ended_at: new Date().toISOString() });
  await app.pressKeys('\uE009', '3');
  await app.waitFor('document.querySelectorAll(".work-item").length === 3');
  await openTicket(app, cacheTicket);
  const { value: runs } = await app.run(`
    const list = document.querySelector('.work-list').getBoundingClientRect();
    const feed = document.querySelector('.work-feed').getBoundingClientRect();
    const onTop = (b) => {
      const box = b.getBoundingClientRect();
      return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('button') === b;
    };
    return [...document.querySelectorAll('.work-item')].map((row) => ({
      key: row.querySelector('.key').textContent,
      inside: [...row.children].every((part) => part.getBoundingClientRect().right <= list.right + 0.5),
      clearOfFeed: list.right <= feed.left || list.bottom <= feed.top,
      buttons: [...row.querySelectorAll('button')].map((b) => b.textContent + (onTop(b) ? '' : ' (covered)')),
    }));`);
  assert.deepEqual(runs, [
    { key: 'HBR-1', inside: true, clearOfFeed: true, buttons: ['TKH O'] },
    { key: 'HBR-3', inside: true, clearOfFeed: true, buttons: ['Try again'] },
    { key: 'HBR-2', inside: true, clearOfFeed: true, buttons: [] },
  ]);
  await screenshots('work-ticket');

  await closeTicket();
  const { value: columns } = await app.run(`return getComputedStyle(document.querySelector('.work-body')).gridTemplateColumns.split(' ').length;`);
  assert.equal(columns, 2, 'without the panel the page has room for both columns');
});

test('the Work page without an open ticket shows every run’s line and what its agent is doing whole, at both widths', async () => {
  await saveSession({ id: 1, key: 'HBR-1', title: 'Offline mode for the ticket list' }, { status: 'running', preview: 'Step 3 of 5: running the unit tests' });
  await app.waitFor(`document.querySelector('.work-item .work-preview')?.textContent.includes('Step 3 of 5')`);
  for (const width of [1280, 900]) {
    await resizeWindow(width);
    // The run line and the note are the row's fourth and fifth children.
    const { value: cut } = await app.run(`
      return [...document.querySelectorAll('.work-item')].flatMap((row) =>
        [...row.children].slice(3, 5)
          .filter((part) => part.scrollWidth > part.clientWidth)
          .map((part) => row.querySelector('.key').textContent + ': ' + part.textContent));`);
    assert.deepEqual(cut, [], `what is cut at ${width} px`);
    await screenshots('work');
  }
  await resizeWindow(1280);
});
