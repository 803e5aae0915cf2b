import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const control = '\uE009';
const shift = '\uE008';
const enter = '\uE007';
const escape = '\uE00C';
const groomed = [5, 6];

const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

const openProposals = (task) => serviceGet(`/api/proposals/?status=proposed${task ? `&task=${task}` : ''}`);

const toastTitles = 'return [...document.querySelectorAll(".toast .toast-title")].map((t) => t.textContent);';

async function waitForToast(title, timeoutMs = 15000) {
  await app.waitFor(`[...document.querySelectorAll(".toast .toast-title")].some((t) => t.textContent === ${JSON.stringify(title)})`, timeoutMs);
}

/** Focuses the proposal's card in the suggestions view, opening its group when closed. */
async function focusCard({ id, task }) {
  const card = `document.querySelector('[data-card="${id}"]')`;
  await app.run(`if (!${card}) document.querySelector('[data-group="task:${task}"]').click();`);
  await app.waitFor(card);
  await app.run(`${card}.click();`);
  await app.waitFor(`document.activeElement === ${card}`);
}

test('signs in against the demo organisation', async () => {
  await signInToDemo(app, backlog.url);
  const waiting = (await openProposals()).length;
  await app.waitFor(`document.querySelector(".sidebar .nav-count.ai")?.textContent === "${waiting}"`);
});

/** Opens a project's list from its program's page. */
async function openProjectList(program, project) {
  await app.run(
    `[...document.querySelectorAll('.sidebar .nav-group .nav-label')].find((l) => l.textContent.includes(args[0])).click();`,
    program,
  );
  await app.waitFor('document.querySelector(".project-card")');
  await app.run(
    `const card = [...document.querySelectorAll('.project-card')].find((c) => c.querySelector('h3').textContent === args[0]);
     [...card.querySelectorAll('.project-card-foot button')].find((b) => b.textContent === 'List').click();`,
    project,
  );
  await app.waitFor('document.querySelectorAll(".ttable tbody tr").length > 0');
}

/** Selects the ticket's row in the list with its own key, Space. */
async function selectRow(ticketKey) {
  const row = `[...document.querySelectorAll('.ttable tbody tr')].find((r) => r.querySelector('.key')?.textContent === ${JSON.stringify(ticketKey)})`;
  await app.run(`${row}.focus();`);
  await app.waitFor(`document.activeElement === ${row}`);
  await app.pressKeys(' ');
  await app.waitFor(`${row}.classList.contains('picked')`);
}

test('grooms two tickets selected in a list in one job and announces what came back', async () => {
  const tickets = await Promise.all(groomed.map((id) => serviceGet(`/api/tickets/${id}/`)));
  await openProjectList('Harbour', 'Mobile app');
  for (const ticket of tickets) await selectRow(ticket.key);
  await app.waitFor('document.querySelector(".select-bar strong")?.textContent === "2 selected"');
  await app.pressKeys(control, shift, 'g');
  await app.waitFor('document.querySelector(".ai-chip[role=dialog] .btn.primary") === document.activeElement');
  const { value: asked } = await app.run('return document.querySelector(".ai-chip[role=dialog] strong").textContent;');
  assert.match(asked, /^Groom 2 tickets with /);
  await app.pressKeys(enter);
  await app.waitFor('!document.querySelector(".ai-chip[role=dialog]")');
  await app.waitFor('document.querySelector("#titlebar-ai .ai-progress")');
  await waitForToast('2 tickets groomed', 30000);
  for (const id of groomed) assert.equal((await openProposals(id)).length, 1);
  const { value: titles } = await app.run(toastTitles);
  assert.equal(titles.filter((t) => t.endsWith('groomed')).length, 1, titles.join(', '));
  await app.waitFor('!document.querySelector("#titlebar-ai .ai-progress")');
});

test('shows the suggestions, including those the jobs made', async () => {
  await app.pressKeys(escape);
  await app.pressKeys(control, '4');
  await app.waitFor('document.querySelector(".sg-list")');
  for (const id of groomed) await app.waitFor(`document.querySelector('[data-group="task:${id}"]')`);
  await app.screenshot('suggestions-view');
});

test('accepting a suggestion changes the ticket on the service', async () => {
  const [criteria] = (await openProposals()).filter((p) => p.kind === 'add_criteria' && p.task === 3);
  await focusCard(criteria);
  await app.pressKeys('a');
  await waitForToast(`${criteria.task_key}: Acceptance criteria`);
  const ticket = await serviceGet('/api/tickets/3/');
  assert.match(ticket.description, /## Acceptance criteria\n- The banner shows within a second of going offline/);
  assert.ok(!(await openProposals(3)).some((p) => p.id === criteria.id));
});

test('a dropped suggestion comes back with Undo and is never sent', async () => {
  const [update] = (await openProposals()).filter((p) => p.kind === 'update_ticket');
  await focusCard(update);
  await app.pressKeys('d');
  await app.waitFor(`!document.querySelector('[data-card="${update.id}"]')`);
  await app.run(`
    const toast = [...document.querySelectorAll('.toast')].find((t) => t.querySelector('.toast-title').textContent.startsWith('Dropped: '));
    toast.querySelector('.toast-action').click();`);
  await app.waitFor(`document.querySelector('[data-card="${update.id}"]')`);
  await app.run('await new Promise((r) => setTimeout(r, 7000));');
  assert.ok((await openProposals()).some((p) => p.id === update.id));
});

test('a suggestion the page cannot read is left out, and the view, the ticket and the sidebar go on working', async () => {
  const [update] = (await openProposals(9)).filter((p) => p.kind === 'update_ticket');
  await backlog.test('unreadable-proposal', { task: 9 });
  const [unreadable] = (await openProposals(9)).filter((p) => p.kind === undefined);
  // The view reads the list afresh each time it opens.
  await app.pressKeys(control, '1');
  await app.waitFor('!document.querySelector(".sg-list")');
  await app.pressKeys(control, '4');
  await focusCard(update);
  await app.pressKeys(enter);
  await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify((await serviceGet('/api/tickets/9/')).title)}`);
  const { value: seen } = await app.run(`
    const home = [...document.querySelectorAll('.sidebar .nav-item')].find((b) => b.textContent.startsWith('Home'));
    const box = home.getBoundingClientRect();
    return {
      failures: document.querySelectorAll('.error-note').length,
      unreadableCard: !!document.querySelector('[data-card="${unreadable.id}"]'),
      cardsOfTicket: document.querySelectorAll('[data-group="task:9"] ~ [data-card]').length,
      strip: [...document.querySelectorAll('.tpanel button')].find((b) => b.textContent.startsWith('Suggestions ('))?.textContent,
      sidebarHit: home.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)),
    };`);
  assert.deepEqual(seen, { failures: 0, unreadableCard: false, cardsOfTicket: 1, strip: 'Suggestions (1) Update Review', sidebarHit: true });
  await app.screenshot('suggestions-unreadable');
});
