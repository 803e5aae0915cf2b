import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, demoKey, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
const escape = '\uE00C';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
const subject = 'Tidy the ticket list';

const gitGet = (path) => demoGet(`${backlog.url.replace(/\/app$/, '')}/git/api${path}`);

async function runCommand(query, title) {
  await typeInPalette(app, query);
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(title)}`);
  await app.pressKeys(enter);
}

/** The viewer's layout as drawn: the class of every file's lines and the pressed button. */
async function shownLayout() {
  const { value } = await app.run(`
    const lines = [...document.querySelectorAll('.diffv .dlines')].map((e) => e.className);
    const pressed = document.querySelector('.diffv .segmented button.on')?.textContent;
    return { lines: [...new Set(lines)], pressed, stored: localStorage.getItem('krv.diff.mode') };`);
  return value;
}

// Every file of the viewer drawn to its last row and mark (a file out of view is a placeholder
// until it comes into view, and a file drawn later than another waits for its turn).
const drawn = `(() => {
  const files = [...document.querySelectorAll('.diffv .dfile')];
  return files.length > 0 && files.every((f) => f.querySelector('.dlines:is(.unified, .split)[aria-busy="false"]'));
})()`;

/** The filter on the page behind the dialogs, as computed. */
async function pageFilter() {
  const { value } = await app.run(`return getComputedStyle(document.querySelector('.app > :not(.titlebar, .dialog-layer)')).filter;`);
  return value;
}

async function openCommit(short) {
  await app.run(
    `[...document.querySelectorAll('.code-row')].find((row) => row.querySelector('.code-ref')?.textContent === args[0]).click();`,
    short,
  );
  await app.waitFor(drawn);
}

let commit;

test('a commit of the project’s Code tab opens in the diff viewer', async () => {
  await signInToDemo(app, backlog.url);
  const { commits } = await gitGet('/repos/acme/harbour-app/commits?ref=main&limit=20');
  commit = commits.find((c) => c.subject === subject);
  assert.ok(commit, `no commit "${subject}" on main`);

  await runCommand('Mobile app', 'Mobile app');
  await typeInPalette(app, '>Go to Code');
  assert.equal(await pageFilter(), 'blur(4px)');
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === "Go to Code"`);
  await app.pressKeys(enter);
  await app.waitFor('document.querySelectorAll(".code-row").length >= 2');
  await openCommit(commit.short);
  // Nearly all the page is under the viewer, and a blur would be painted again at every frame it draws.
  assert.equal(await pageFilter(), 'none');

  const { value: head } = await app.run(`return {
    title: document.querySelector('.diffv-title').textContent,
    ref: document.querySelector('.diffv-ref').textContent.trim(),
    files: [...document.querySelectorAll('.diffv .dfile-path')].map((e) => e.textContent),
    tabs: [...document.querySelectorAll('.diffv .dtab')].map((e) => e.textContent),
  };`);
  assert.equal(head.title, subject);
  assert.ok(head.ref.includes(commit.short), head.ref);
  assert.deepEqual(head.files.toSorted(), ['docs/offline.md', 'src/list.ts']);
  assert.deepEqual(head.tabs.toSorted(), ['list.ts', 'offline.md']);
  assert.deepEqual(await shownLayout(), { lines: ['dlines unified'], pressed: 'Unified', stored: 'unified' });

  // The changed line is marked word by word against the line it replaced, in a frame after it is drawn.
  await app.waitFor(`document.querySelector('.diffv .dl .wd-add')`);
  const { value: marked } = await app.run(
    `return [...document.querySelectorAll('.diffv .dl .wd-add')].map((e) => e.textContent).join('');`,
  );
  assert.match(marked, /filter/);
});

test('the layout switches to side by side and back, and the choice is kept', async () => {
  await app.run(`[...document.querySelectorAll('.diffv .segmented button')].find((b) => b.textContent === 'Side by side').click();`);
  await app.waitFor(`document.querySelector(".diffv .dlines.split .drow") && ${drawn}`);
  assert.deepEqual(await shownLayout(), { lines: ['dlines split'], pressed: 'Side by side', stored: 'split' });
  // A new layout draws its rows a slice at a time.
  const changedRow = `[...document.querySelectorAll('.diffv .drow')].find((r) => r.textContent.includes('filter(Boolean)'))`;
  await app.waitFor(changedRow);
  const { value: row } = await app.run(`return ${changedRow}.textContent;`);
  assert.match(row, /return tickets;.*return tickets\.filter\(Boolean\);/);
  await app.run(pause(800));
  await app.screenshot('diff-viewer');

  await app.pressKeys('u');
  await app.waitFor(`!document.querySelector(".diffv .dlines.split") && ${drawn}`);
  assert.deepEqual(await shownLayout(), { lines: ['dlines unified'], pressed: 'Unified', stored: 'unified' });

  await app.pressKeys('u');
  await app.waitFor('document.querySelector(".diffv .dlines.split")');
  await app.pressKeys(escape);
  await app.waitFor('!document.querySelector(".diffv")');
  await openCommit(commit.short);
  assert.equal((await shownLayout()).pressed, 'Side by side');
});

test('a file’s head scrolled past stays at the top of the body, with no code showing above it', async () => {
  const { value } = await app.run(`
    // A short dialog, so that the body scrolls.
    document.querySelector('.diffv').style.height = '280px';
    const body = document.querySelector('.diffv-body');
    const file = document.querySelector('.diffv .dfile');
    const head = file.querySelector('.dfile-head');
    body.scrollTop += file.getBoundingClientRect().top - body.getBoundingClientRect().top + 30;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const top = body.getBoundingClientRect().top;
    const box = head.getBoundingClientRect();
    return {
      gap: box.top - top,
      scrolledPast: top - file.getBoundingClientRect().top,
      fileBelow: file.getBoundingClientRect().bottom - box.bottom,
      atTop: document.elementFromPoint(box.left + 40, top + 1)?.closest('.dfile-head') === head,
    };`);
  assert.ok(value.scrolledPast > 20 && value.fileBelow > 0, JSON.stringify(value));
  assert.ok(Math.abs(value.gap) < 0.5, JSON.stringify(value));
  assert.ok(value.atTop, JSON.stringify(value));
  await app.screenshot('diff-sticky-head');
});
