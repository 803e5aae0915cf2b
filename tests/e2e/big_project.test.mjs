import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lantern, seedProject } from './bigProject.mjs';
import { demoGet, demoKey, openProject, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const name = 'Many tickets';
const count = 600;
const arrowDown = '\uE015';
let seeded;
/** The open tickets as the list sorted by key shows them: the newest first. */
let listed;

/** Page code: whether `element`'s middle is inside `view`'s box and painted by the element. */
const seen = `const seen = (element, view) => {
  const box = element.getBoundingClientRect();
  const frame = view.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  return y > frame.top && y < frame.bottom && element.contains(document.elementFromPoint(x, y));
};`;
const rowOf = (title) =>
  `[...document.querySelectorAll('.ttable tbody tr')].find((r) => r.querySelector('.c-title .ellipsis')?.textContent === ${JSON.stringify(title)})`;
const cardOf = (column, title) =>
  `[...document.querySelectorAll('.column[aria-label="${column}"] .tcard')].find((c) => c.querySelector('.tcard-title').textContent === ${JSON.stringify(title)})`;
const drawnRows = 'document.querySelectorAll(".ttable tbody tr:not(.spacer)").length';

test('opens a project of many tickets as a list that draws a part of its rows', async () => {
  seeded = await seedProject(backlog.url, name, count);
  listed = seeded.tickets.filter((t, n) => n % 10 !== 9).sort((a, b) => b.id - a.id);
  await signInToDemo(app, backlog.url);
  await openProject(app, lantern.name, name, 'list');
  await app.waitFor(`${drawnRows} > 0`, 30000);
  await app.run(`[...document.querySelectorAll('.ttable .th-btn')].find((b) => b.textContent === 'Key').click();`);
  await app.waitFor('document.querySelector(".ttable th[aria-sort]").textContent === "Key"');
  const { value: drawn } = await app.run(`return ${drawnRows};`);
  assert.ok(drawn < listed.length / 4, `${drawn} of ${listed.length} rows are drawn`);
});

test('scrolling the list to the bottom shows its last ticket', async () => {
  const last = listed.at(-1).title;
  await app.run('const main = document.querySelector(".main"); main.scrollTop = main.scrollHeight;');
  await app.waitFor(`(() => { ${seen} const row = ${rowOf(last)}; return row && seen(row, document.querySelector('.main')); })()`);
  const { value: atBottom } = await app.run(
    'const main = document.querySelector(".main"); return main.scrollTop + main.clientHeight >= main.scrollHeight - 1;',
  );
  assert.ok(atBottom, 'the list stays scrolled to its end');
  await app.screenshot('big-list-bottom');
});

test('moving down the list with the keyboard past the fold keeps the focused row in view', async () => {
  await app.run(`document.querySelector('.main').scrollTop = 0;`);
  await app.waitFor(rowOf(listed[0].title));
  await app.run(`${rowOf(listed[0].title)}.focus();`);
  const steps = 40;
  for (let n = 0; n < steps; ++n) await app.pressKeys(arrowDown);
  const { value } = await app.run(
    `${seen}
     const row = document.activeElement;
     return { key: row.querySelector('.key')?.textContent, seen: seen(row, document.querySelector('.main')) };`,
  );
  assert.deepEqual(value, { key: listed[steps].key, seen: true });
});

test('Ctrl+A selects every ticket listed, drawn or not', async () => {
  await app.pressKeys('\uE009', 'a');
  await app.waitFor(`document.querySelector(".select-bar strong")?.textContent === "${listed.length} selected"`);
  await app.pressKeys('\uE00C');
  await app.waitFor('!document.querySelector(".select-bar")');
});

test('Open in board of a ticket far down its column scrolls the column to its card', async () => {
  const newest = listed[0];
  await app.run(`document.querySelector('.main').scrollTop = 0;`);
  await app.waitFor(rowOf(newest.title));
  await app.run(`${rowOf(newest.title)}.click();`);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(newest.title)}`);
  await app.run(`[...document.querySelectorAll('.tpanel-head button')].find((b) => b.textContent === 'Open in board').click();`);
  const column = seeded.stages.find((s) => s.id === newest.stage).name;
  await app.waitFor(
    `(() => { ${seen} const card = document.querySelector('.tcard.focus');
      return card?.querySelector('.tcard-title').textContent === ${JSON.stringify(newest.title)} &&
        seen(card, document.querySelector('.column[aria-label="${column}"] .column-body')); })()`,
  );
  await app.run('document.querySelector(\'.tpanel-head button[title="Close (Esc)"]\').click();');
  await app.waitFor('!document.querySelector(".tpanel")');
});

test('a card dropped into a column of which a part is drawn moves there and is found at its place', async () => {
  const [from, to] = seeded.stages.filter((s) => s.category !== 'done');
  const moved = seeded.tickets.filter((t) => t.stage === from.id).sort((a, b) => b.id - a.id)[0];
  await app.run(`[...document.querySelectorAll('.project-page .tabs button')].find((b) => b.textContent === 'Board').click();`);
  await app.waitFor(`document.querySelector('.column[aria-label="${to.name}"] .tcard')`);
  const body = (column) => `document.querySelector('.column[aria-label="${column}"] .column-body')`;
  const { value: drawn } = await app.run(`return ${body(to.name)}.querySelectorAll('.tcard').length;`);
  const toCount = seeded.tickets.filter((t) => t.stage === to.id).length;
  assert.ok(drawn < toCount / 4, `${drawn} of ${toCount} cards are drawn in ${to.name}`);

  // The newest ticket of the first column is its last card; in the second it goes last too.
  await app.run(`const from = ${body(from.name)}; from.scrollTop = from.scrollHeight;`);
  await app.waitFor(cardOf(from.name, moved.title));
  await app.run(
    `const card = ${cardOf(from.name, moved.title)};
     const target = document.querySelector('.column[aria-label="${to.name}"]');
     const data = new DataTransfer();
     card.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
     await new Promise((r) => requestAnimationFrame(r));
     target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
     await new Promise((r) => requestAnimationFrame(r));
     target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
     card.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));`,
  );
  await app.waitFor('!document.querySelector(".tcard.busy")');
  assert.equal((await demoGet(`${backlog.url}/api/tickets/${moved.id}/`)).stage, to.id);
  // Scrolled to its end on every look: the column draws more cards as it is scrolled, and a late
  // drawing may push its last card below the end scrolled to before.
  await app.waitFor(
    `(() => { ${seen} const to = ${body(to.name)}; to.scrollTop = to.scrollHeight; const card = ${cardOf(to.name, moved.title)}; return card && seen(card, to); })()`,
  );
  assert.equal((await app.run(`return !!${cardOf(from.name, moved.title)};`)).value, false);
  await app.screenshot('big-board-dropped');
});

test('a saved board of many tickets draws a part of a column, and scrolling it shows its last card', async () => {
  const boardName = 'Many tickets, everything open';
  const made = await fetch(`${backlog.url}/api/saved-boards/`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${demoKey}`, 'content-type': 'application/json' },
    body: JSON.stringify({ name: boardName, scope: { projects: [seeded.id] } }),
  });
  assert.equal(made.status, 201);
  const { columns } = await demoGet(`${backlog.url}/api/saved-boards/${(await made.json()).id}/tickets/`);
  const column = columns.reduce((most, c) => (c.tickets.length > most.tickets.length ? c : most));
  const body = `document.querySelector('.column[aria-label="${column.name}"] .column-body')`;

  // The sidebar lists the boards read at the start.
  await app.reload();
  await app.waitFor(`document.querySelector('.sidebar [title="${boardName}"]')`, 30000);
  await app.run(`document.querySelector('.sidebar [title="${boardName}"]').click();`);
  await app.waitFor(`${body}?.querySelector('.tcard')`);
  const { value: drawn } = await app.run(`return ${body}.querySelectorAll('.tcard').length;`);
  assert.ok(drawn < column.tickets.length / 2, `${drawn} of ${column.tickets.length} cards are drawn in ${column.name}`);

  // The column may lie beyond the window's right edge; the board scrolls sideways to it as a person would.
  const last = column.tickets.at(-1);
  await app.run(`const column = ${body}; column.scrollIntoView({ inline: 'nearest' }); column.scrollTop = column.scrollHeight;`);
  await app.waitFor(`(() => { ${seen} const card = ${cardOf(column.name, last.title)}; return card && seen(card, ${body}); })()`);
  await app.screenshot('big-saved-board-bottom');
});
