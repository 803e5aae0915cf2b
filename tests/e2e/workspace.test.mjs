import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const enter = '\uE007';
const feedInterval = 5000;
const openCategories = 'in_progress,review,blocked,todo,backlog,on_hold';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

/** The fake's own answer to an API read, as the application would get it. */
const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

/** Open tickets per program and the signed-in person's, counted from the fake's data. */
async function expectedCounts() {
  const [tickets, programs, me] = await Promise.all([
    serviceGet(`/api/tickets/?category=${openCategories}`),
    serviceGet('/api/programs/'),
    serviceGet('/api/auth/me/'),
  ]);
  const open = (tickets.results ?? tickets).filter((t) => !t.archived);
  const programOf = new Map(programs.flatMap((p) => (p.projects ?? []).map((project) => [project.id, p.name])));
  const perProgram = Object.fromEntries(programs.map((p) => [p.name, 0]));
  for (const ticket of open) {
    const program = programOf.get(ticket.task_project_id);
    if (program !== undefined) perProgram[program] += 1;
  }
  const mine = open.filter((t) => t.assignee_detail?.id === me.id).length;
  return { perProgram, mine };
}

/** The counts the sidebar shows, read the same way. */
async function sidebarCounts() {
  const { value } = await app.run(`
    const perProgram = {};
    for (const group of document.querySelectorAll('.sidebar .nav-group')) {
      const name = group.querySelector('.nav-label .ellipsis').textContent;
      perProgram[name] = Number(group.querySelector('.nav-count').textContent);
    }
    const mine = [...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith('My work'));
    return { perProgram, mine: Number(mine.querySelector('.nav-count')?.textContent ?? 0) };`);
  return value;
}

const findInPalette = (query) => typeInPalette(app, query);

const selectedTitle = 'document.querySelector(".find-item.on .find-title")?.textContent';

test('a personal key opens the workspace with the sidebar counting the service’s tickets', async () => {
  await signInToDemo(app, backlog.url);
  await app.waitFor('document.querySelector(".sidebar .live")?.textContent.startsWith("Live")');
  assert.deepEqual(await sidebarCounts(), await expectedCounts());
});

test('Ctrl+K finds a ticket by its key and opens it', async () => {
  const ticket = await serviceGet('/api/tickets/9/');
  await findInPalette(ticket.key.toLowerCase());
  await app.waitFor(`${selectedTitle} === ${JSON.stringify(ticket.title)}`);
  await app.pressKeys(enter);
  await app.waitFor('!document.querySelector(".find-input") && document.querySelector(".workspace.with-panel")');
});

test('Ctrl+K finds a ticket by words of its title', async () => {
  const ticket = await serviceGet('/api/tickets/23/');
  const words = ticket.title.split(' ').slice(0, 2).join(' ');
  await findInPalette(words);
  await app.waitFor(`[...document.querySelectorAll(".find-item .find-title")].some((t) => t.textContent === ${JSON.stringify(ticket.title)})`);
  await app.pressKeys('\uE00C'); // Escape
  await app.waitFor('!document.querySelector(".find-input")');
});

test('Back returns to the view left behind', async () => {
  await app.waitFor('!document.querySelector(".back-btn")');
  await app.run('document.querySelector(".sidebar .nav-group .nav-label").click();');
  await app.waitFor('document.querySelector(".back-btn")');
  await app.run('document.querySelector(".back-btn").click();');
  await app.waitFor('!document.querySelector(".back-btn")');
  const { value } = await app.run('return document.querySelector(".sidebar .nav-item.on")?.textContent;');
  assert.equal(value, 'Home');
});

test('a change another person makes reaches the sidebar within two feed intervals', async () => {
  const before = await expectedCounts();
  const [program] = await serviceGet('/api/programs/');
  const project = program.projects[0];
  const { stages } = await serviceGet(`/api/projects/${project.id}/stages/`);
  const done = stages.find((s) => s.category === 'done');
  const tickets = await serviceGet(`/api/tickets/?project=${project.id}&category=${openCategories}`);
  const [ticket] = tickets.results ?? tickets;
  await backlog.test('change', { ticket: ticket.id, fields: { stage: done.id } });
  const expected = before.perProgram[program.name] - 1;
  const countOfProgram = `[...document.querySelectorAll('.sidebar .nav-group')].find((g) => g.querySelector('.nav-label .ellipsis').textContent === ${JSON.stringify(program.name)}).querySelector('.nav-count').textContent`;
  await app.waitFor(`${countOfProgram} === ${JSON.stringify(String(expected))}`, 2 * feedInterval + 1000);
  assert.deepEqual(await sidebarCounts(), await expectedCounts());
});

test('the workspace in both themes', async () => {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(1500)}`);
    await app.screenshot(`workspace-${theme}`);
  }
});

// Last: the fake keeps its feed gone for the rest of its life.
test('without a change feed the live line says it refreshes on a timer', async () => {
  await backlog.test('feed-404');
  await app.waitFor('document.querySelector(".sidebar .live")?.textContent.startsWith("Refreshing on a timer")', 2 * feedInterval + 1000);
  const { value } = await app.run('return document.querySelector(".sidebar .live").title;');
  assert.equal(value, 'This server has no change feed; refreshing on a timer. Click to reload.');
});
