import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, demoKey, openTicket, signInToDemo, typeInPalette, useAppSession, useFakeBacklog } from './webdriver.mjs';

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

/** Grooms the tickets through the service's AI jobs, as another person would, until their suggestions are made. */
async function groomOnService(ids) {
  // The AI routes live beside the API base, not under it.
  const made = await fetch(new URL('/api/ai/jobs/', backlog.url), {
    method: 'POST',
    headers: { Authorization: `Bearer ${demoKey}`, 'content-type': 'application/json' },
    body: JSON.stringify({ kind: 'groom', target_ids: ids }),
  });
  assert.equal(made.status, 201);
  const { id } = await made.json();
  while ((await demoGet(new URL(`/api/ai/jobs/${id}/`, backlog.url))).status !== 'done');
}

/** The centre of the element `selector` finds hits that element, or an element inside it. */
async function hitAtCentre(selector) {
  const { value } = await app.run(`
    const element = document.querySelector(args[0]);
    const box = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));`, selector);
  return value;
}

test('what is typed into a suggestion stays while other cards of its ticket are accepted and the view is left, and is filed by its own Apply', async () => {
  const ticket = await serviceGet('/api/tickets/21/');
  await groomOnService([21]);
  const groomed = await openProposals(21);
  const made = groomed.find((p) => p.kind === 'create_ticket');
  const first = groomed.find((p) => p.kind === 'add_criteria');
  const typed = 'Pricing page: the questions people ask first';
  const titleField = `[data-card="${made.id}"] input[type="text"]`;
  const typedValue = async () => (await app.run('return document.querySelector(args[0])?.value ?? null;', titleField)).value;
  /** Leaves the view and opens it again, which reads the list afresh. */
  const reopenView = async () => {
    await app.pressKeys(control, '1');
    await app.waitFor('!document.querySelector(".sg-list")');
    await app.pressKeys(control, '4');
    await app.waitFor('document.querySelector(".sg-list")');
  };
  await reopenView();
  await focusCard(made);
  await app.pressKeys('e');
  await app.waitFor(`document.activeElement === document.querySelector('${titleField}')`);
  await app.fill(titleField, typed);

  // Another card of the ticket and its Accept, as the pointer does it.
  await app.click(`[data-card="${first.id}"]`);
  await app.waitFor(`document.querySelector('[data-card="${first.id}"] .btn.primary')`);
  await app.click(`[data-card="${first.id}"] .btn.primary`);
  await waitForToast(`${ticket.key}: Acceptance criteria`);
  assert.equal(await typedValue(), typed);

  // A suggestion made on the ticket as it is now; the editor is back with what was typed when the view opens again.
  await groomOnService([21]);
  const second = (await openProposals(21)).find((p) => p.kind === 'add_criteria');
  await reopenView();
  await app.waitFor(`document.querySelector('[data-card="${second.id}"]')`);
  assert.equal(await typedValue(), typed);

  // Accepting all of the ticket's suggestions from the palette leaves the edited one out, and says so.
  await openTicket(app, ticket);
  await typeInPalette(app, '>Accept all');
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === "Accept all suggestions on ${ticket.key} (2)"`);
  await app.pressKeys(enter);
  await waitForToast(`Accepted 1 suggestion on ${ticket.key}`);
  const { value: said } = await app.run(
    `return [...document.querySelectorAll('.toast')].find((t) => t.querySelector('.toast-title').textContent === args[0]).querySelector('.toast-body').textContent;`,
    `Accepted 1 suggestion on ${ticket.key}`,
  );
  assert.equal(said, 'Applied. 1 being edited left out; they wait for Apply or Cancel.');
  assert.deepEqual((await openProposals(21)).map((p) => p.id), [made.id]);

  await app.click('.tpanel button[title="Close (Esc)"]');
  await app.waitFor('!document.querySelector(".tpanel")');
  assert.equal(await typedValue(), typed);
  // The card keeps its editor below its line, as when it has the focus.
  const { value: below } = await app.run(
    `const card = document.querySelector(args[0]);
     return card.querySelector('.sg-strip-row').getBoundingClientRect().bottom <= card.querySelector('.form-grid').getBoundingClientRect().top;`,
    `[data-card="${made.id}"]`,
  );
  assert.equal(below, true);
  const apply = `[data-card="${made.id}"] .form-grid .btn.primary`;
  assert.equal(await hitAtCentre(apply), true);
  await app.screenshot('suggestions-edit-kept');
  await app.click(apply);
  await waitForToast(`${ticket.key}: New ticket: ${typed}`);
  assert.deepEqual(await openProposals(21), []);
  assert.ok((await serviceGet('/api/tickets/')).some((t) => t.title === typed));
});
