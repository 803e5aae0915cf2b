import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openProject, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const feedInterval = 5000;
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const noDue = 'Cache the last synced backlog';
const withDue = 'Offline mode for the ticket list';
const rowBoxes = '.ttable tbody .c-sel input';

function setTheme(theme) {
  return app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(800)}`);
}

async function screenshots(name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(theme);
    await app.screenshot(`${name}-${theme}`);
  }
}

/** A theme token's colour as [r, g, b], resolved by the page. */
async function tokenColour(token) {
  const { value } = await app.run(
    `const probe = document.body.appendChild(document.createElement('div'));
     probe.style.color = 'var(' + args[0] + ')';
     const colour = getComputedStyle(probe).color;
     probe.remove();
     return colour.match(/[\\d.]+/g).slice(0, 3).map(Number);`,
    token,
  );
  return value;
}

function assertColour(actual, expected, what) {
  assert.ok(
    actual.every((c, i) => Math.abs(c - expected[i]) <= 8),
    `${what}: painted ${actual}, the theme's colour is ${expected}`,
  );
}

/** The number of colours inside the element, `inset` px in from its edges. */
async function coloursInside(selector, inset) {
  const image = await app.elementPixels(selector);
  const colours = new Set();
  for (let y = inset; y < image.height - inset; y++) {
    for (let x = inset; x < image.width - inset; x++) colours.add(image.rgb(x, y).join());
  }
  return colours.size;
}

async function openTicket(title) {
  await app.run(
    `[...document.querySelectorAll('.ttable tbody tr')].find((r) => r.querySelector('.c-title').textContent.startsWith(args[0])).click();`,
    title,
  );
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(title)}`);
}

/** The table's fit: its overflow, its visible columns' widths and its cut titles' text-overflow. */
async function tableLayout() {
  const { value } = await app.run(`
    const wrap = document.querySelector('.table-wrap');
    const widths = {};
    for (const th of document.querySelectorAll('.ttable thead th')) {
      if (getComputedStyle(th).display !== 'none') widths[th.className] = th.getBoundingClientRect().width;
    }
    const titles = [...document.querySelectorAll('.ttable tbody .c-title > :first-child')];
    const cut = titles.filter((t) => t.scrollWidth > t.clientWidth).map((t) => getComputedStyle(t).textOverflow);
    return { overflow: wrap.scrollWidth - wrap.clientWidth, widths, cut };`);
  return value;
}

test('signs in and opens a project as a list beside a ticket without a due date', async () => {
  await signInToDemo(app, backlog.url);
  await openProject(app, 'Harbour', 'Mobile app', 'list');
  await app.waitFor('document.querySelectorAll(".ttable tbody tr").length > 0');
  await openTicket(noDue);
  await screenshots('list-panel-1280');
});

test('beside the panel the list keeps a usable title column that ends in an ellipsis', async () => {
  const layout = await tableLayout();
  assert.ok(layout.overflow <= 0, `the list scrolls sideways by ${layout.overflow}px`);
  assert.ok(layout.widths['c-title'] >= 200, `the title column is ${layout.widths['c-title']}px wide`);
  assert.ok(layout.widths['c-key'] > 0 && layout.widths['c-stage'] > 0, 'the key and the stage stay');
  assert.ok(layout.cut.length > 0, 'a long title is cut at this width');
  assert.deepEqual(new Set(layout.cut), new Set(['ellipsis']));
});

test('an empty due date looks empty in the panel, a set one shows its date', async () => {
  // Inside the field's box: nothing but its background when it holds no date.
  assert.equal(await coloursInside('.tpanel input[aria-label="Due"]', 3), 1);
  await openTicket(withDue);
  assert.ok((await coloursInside('.tpanel input[aria-label="Due"]', 3)) > 1, 'the set date is painted');
  await openTicket(noDue);
});

test('the stage select keeps its stage-coloured border and value selects read as text until hovered', async () => {
  await setTheme('dark');
  const { value: stage } = await app.run(`
    const style = getComputedStyle(document.querySelector('.tpanel .stage-select'));
    return { width: style.borderLeftWidth, colour: style.borderLeftColor.match(/[\\d.]+/g).slice(0, 3).map(Number) };`);
  assert.equal(stage.width, '3px');
  assertColour(stage.colour, await tokenColour('--cat-review'), 'the stage select’s left border');

  const surface = await tokenColour('--surface');
  for (const field of ['Priority', 'Assignee']) {
    const selector = `.tpanel select[aria-label="${field}"]`;
    const image = await app.elementPixels(selector);
    assertColour(image.rgb(3, Math.floor(image.height / 2)), surface, `${field} before its text`);
    assertColour(image.rgb(image.width - 4, 3), surface, `${field} at its right end`);
  }
  await app.hover('.tpanel select[aria-label="Priority"]');
  const { value: hovered } = await app.run(`
    const style = getComputedStyle(document.querySelector('.tpanel select[aria-label="Priority"]'));
    return [style.backgroundColor, style.borderTopColor].map((c) => c.match(/[\\d.]+/g).slice(0, 3).map(Number));`);
  assertColour(hovered[0], await tokenColour('--bg-2'), 'the hovered select’s fill');
  assertColour(hovered[1], await tokenColour('--border-2'), 'the hovered select’s border');
  await app.hover('.tpanel .tpanel-title');
});

test('the head checkbox lines up with the row checkboxes', async () => {
  const { value } = await app.run(`
    const middle = (e) => { const r = e.getBoundingClientRect(); return r.left + r.width / 2; };
    return [middle(document.querySelector('.ttable thead .c-sel input')), ...[...document.querySelectorAll(${JSON.stringify(rowBoxes)})].map(middle)];`);
  const [head, ...rows] = value;
  for (const row of rows) assert.ok(Math.abs(row - head) < 1, `the head box's middle is at ${head}, a row's at ${row}`);
});

/** The fill of a checkbox or radio, a few pixels in from its top edge, away from its mark. */
async function fillOf(selector) {
  const image = await app.elementPixels(selector);
  return image.rgb(Math.floor(image.width / 2), 3);
}

for (const theme of ['dark', 'light']) {
  test(`checkboxes are drawn in the ${theme} theme's colours`, async () => {
    await setTheme(theme);
    const box = `${rowBoxes}[aria-label^="Select HBR-9 "]`;
    assertColour(await fillOf(box), await tokenColour('--bg-2'), 'an unticked box');
    await app.run(`document.querySelector(${JSON.stringify(box)}).click();`);
    await app.waitFor(`document.querySelector(${JSON.stringify(box)}).checked`);
    assertColour(await fillOf(box), await tokenColour('--accent'), 'a ticked box');
    await app.run(`document.querySelector(${JSON.stringify(box)}).click();`);
    await app.waitFor(`!document.querySelector(${JSON.stringify(box)}).checked`);
  });
}

test('at 900 px the list keeps its title column and ellipsis', async () => {
  await app.run('document.querySelector(\'.tpanel-head button[title="Close (Esc)"]\').click();');
  await app.waitFor('!document.querySelector(".workspace.with-panel")');
  await app.resizeWindow(900, 820);
  const layout = await tableLayout();
  assert.ok(layout.overflow <= 0, `the list scrolls sideways by ${layout.overflow}px`);
  assert.ok(layout.widths['c-title'] >= 200, `the title column is ${layout.widths['c-title']}px wide`);
  assert.deepEqual(new Set(layout.cut), new Set(layout.cut.length ? ['ellipsis'] : []));
  await openTicket(noDue);
  await screenshots('list-panel-900');
  await app.run('document.querySelector(\'.tpanel-head button[title="Close (Esc)"]\').click();');
  await app.waitFor('!document.querySelector(".workspace.with-panel")');
  await app.resizeWindow(1280, 820);
});

test('every sort arrow is 12 px square beside its whole label', async () => {
  const sorted = `(() => {
    const th = document.querySelector('.ttable th[aria-sort]');
    const arrow = th.querySelector('svg').getBoundingClientRect();
    const label = th.querySelector('.th-btn > :first-child');
    return { head: th.textContent, arrow: [arrow.width, arrow.height], labelCut: label.scrollWidth > label.clientWidth };
  })()`;
  const { value: heads } = await app.run(
    `return [...document.querySelectorAll('.ttable .th-btn')].filter((b) => b.offsetWidth > 0).map((b) => b.textContent);`,
  );
  const seen = [(await app.run(`return ${sorted};`)).value];
  for (const head of heads) {
    await app.run(`[...document.querySelectorAll('.ttable .th-btn')].find((b) => b.textContent === args[0]).click();`, head);
    await app.waitFor(`document.querySelector('.ttable th[aria-sort]').textContent === ${JSON.stringify(head)}`);
    seen.push((await app.run(`return ${sorted};`)).value);
  }
  assert.equal(seen[0].head, 'Priority', 'the list starts sorted by priority');
  assert.ok(heads.length >= 5, `sorted by ${heads}`);
  for (const { head, arrow, labelCut } of seen) {
    assert.deepEqual(arrow, [12, 12], `the arrow of ${head}`);
    assert.equal(labelCut, false, `the label of ${head} is cut`);
  }
});

test('the Done select looks disabled while Done is hidden', async () => {
  const select = 'document.querySelector(\'select[aria-label="Show Done tickets from"]\')';
  const hideDone = '[...document.querySelectorAll("label.check")].find((l) => l.textContent.includes("Hide Done")).querySelector("input")';
  await app.run(`${hideDone}.click();`);
  await app.waitFor(`${select}.disabled`);
  const { value: opacity } = await app.run(`return Number(getComputedStyle(${select}).opacity);`);
  assert.ok(opacity <= 0.5, `the disabled select is painted at opacity ${opacity}`);
  await app.waitFor(`!${hideDone}.disabled`);
  await app.run(`${hideDone}.click();`);
  await app.waitFor(`!${select}.disabled`);
});

test('an empty due date looks empty in the new-ticket dialog', async () => {
  const due = '.modal[aria-label="New ticket"] input[type=date]';
  await app.run('document.querySelector(".sidebar .new-btn").click();');
  // Its pixels are read once the dialog has finished opening: mid-way it is scaled and fading.
  await app.waitFor(`document.querySelector('${due}')?.closest('.modal-scrim').getAnimations({ subtree: true }).length === 0`);
  // Inside the border and its rounded corners.
  assert.equal(await coloursInside(due, 4), 1);
  const setDue = (day) =>
    app.run(
      `const field = document.querySelector(args[0]);
       field.value = args[1];
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      due,
      day,
    );
  await setDue('2026-11-30');
  assert.ok((await coloursInside(due, 4)) > 1, 'the chosen date is painted');
  await setDue('');
  await app.run(`[...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Cancel').click();`);
  await app.waitFor('!document.querySelector(".modal")');
});

test('the Columns dialog gives its layout radios room and the theme’s colours', async () => {
  await setTheme('dark');
  await app.run(`[...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith('Payments triage')).click();`);
  await app.waitFor('[...document.querySelectorAll("button")].some((b) => b.textContent.includes("Columns…") && !b.disabled)', 20000);
  await app.run(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Columns…')).click();`);
  await app.waitFor('document.querySelector(".modal [role=radiogroup] input")');
  const { value: choices } = await app.run(`
    return [...document.querySelectorAll('.modal [role=radiogroup] label')].map((label) => {
      const radio = label.querySelector('input').getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(label);
      range.setStartAfter(label.querySelector('input'));
      const text = [...range.getClientRects()].filter((r) => r.width > 0);
      return { radio: [radio.left, radio.right], text: [text[0].left, text.at(-1).right] };
    });`);
  assert.equal(choices.length, 3);
  choices.forEach(({ radio, text }, i) => {
    assert.ok(text[0] - radio[1] >= 4, `choice ${i}: ${text[0] - radio[1]}px between the radio and its text`);
    if (i > 0) {
      const gap = radio[0] - choices[i - 1].text[1];
      assert.ok(gap >= 12, `choice ${i}: ${gap}px after the text of the choice before`);
    }
  });
  await app.screenshot('columns-dialog-dark');
  const radio = (checked) => `.modal [role=radiogroup] input${checked ? ':checked' : ':not(:checked)'}`;
  assertColour(await fillOf(radio(false)), await tokenColour('--bg-2'), 'an unchosen radio');
  assertColour(await fillOf(radio(true)), await tokenColour('--accent'), 'the chosen radio');
  await app.run(`[...document.querySelectorAll('.modal button')].find((b) => b.textContent === 'Cancel').click();`);
  await app.waitFor('!document.querySelector(".modal")');
});

// Last: the fake keeps its feed gone for the rest of its life.
test('the live line of the polling state stays on one line, its text whole', async () => {
  const answer = await fetch(new URL('/test/feed-404', backlog.url), { method: 'POST', body: '{}' });
  assert.equal(answer.status, 200);
  const state = 'Refreshing on a timer';
  await app.waitFor(`document.querySelector(".sidebar .live")?.textContent.startsWith(${JSON.stringify(state)})`, 2 * feedInterval + 1000);
  const { value: texts } = await app.run(`
    const live = document.querySelector('.sidebar .live');
    const walker = document.createTreeWalker(live, NodeFilter.SHOW_TEXT);
    const texts = {};
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(text);
      const rects = [...range.getClientRects()];
      texts[text.textContent] = { lines: new Set(rects.map((r) => Math.round(r.top))).size, right: Math.max(...rects.map((r) => r.right)) };
    }
    texts.timeLeft = live.querySelector('.faint').getBoundingClientRect().left;
    return texts;`);
  const { timeLeft, ...lines } = texts;
  for (const [text, { lines: count }] of Object.entries(lines)) assert.equal(count, 1, `"${text}" takes ${count} lines`);
  assert.ok(lines[state].right <= timeLeft, `"${state}" runs under the time`);
  await screenshots('live-polling');
});
