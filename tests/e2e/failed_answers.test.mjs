import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, useAppSession, useDemoKey, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const feedInterval = 5000;
const openCategories = 'in_progress,review,blocked,todo,backlog,on_hold';
const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;

const serviceGet = (path) => demoGet(`${backlog.url}${path}`);

/** The targets of the requests the fake got so far, in order. */
async function requestTargets() {
  const answer = await fetch(new URL('/__fake/requests', backlog.url));
  return (await answer.json()).map((request) => request.target);
}

/** Waits until the requests the fake got after the first `from` satisfy `enough`. */
async function waitForRequests(from, enough, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const later = (await requestTargets()).slice(from);
    if (enough(later)) return later;
    if (Date.now() > deadline) throw new Error(`the fake got only ${JSON.stringify(later)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const isFeedRead = (target) => target.startsWith('/app/api/changes/?after=');

const programCount = (name) =>
  `Number([...document.querySelectorAll('.sidebar .nav-group')].find((g) => g.querySelector('.nav-label .ellipsis').textContent === ${JSON.stringify(name)}).querySelector('.nav-count').textContent)`;

test('after a failed first load the sidebar says why and loads on Try again', async () => {
  await backlog.test('fail-route', { route: '/api/programs/', answer: 500, times: 1 });
  await useDemoKey(app, backlog.url);
  await app.waitFor('document.querySelector(".sidebar .nav-scroll .error-note")');
  const { value: note } = await app.run(`
    const sidebar = document.querySelector('.sidebar').getBoundingClientRect();
    const note = document.querySelector('.sidebar .nav-scroll .error-note');
    const button = note.querySelector('button');
    const box = button.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const edge = note.getBoundingClientRect();
    const label = document.createRange();
    label.selectNodeContents(button);
    return {
      text: note.textContent,
      hit: hit === button || button.contains(hit),
      inside: edge.left >= sidebar.left && edge.right <= sidebar.right,
      buttonLines: label.getClientRects().length,
      loading: [...document.querySelectorAll('.sidebar .nav-empty')].some((e) => e.textContent === 'Loading…'),
    };`);
  assert.deepEqual(note, {
    text: 'Brindlewick had a problem (500). Try again in a moment.Try again',
    hit: true,
    inside: true,
    buttonLines: 1,
    loading: false,
  });
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(800)}`);
    await app.screenshot(`first-load-failed-${theme}`);
  }
  await app.run('document.documentElement.removeAttribute("data-theme");');

  await app.run('document.querySelector(".sidebar .nav-scroll .error-note button").click();');
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0 && !document.querySelector(".sidebar .error-note")');
});

test('a web page in place of the change feed leaves live updates on', async () => {
  await app.waitFor('document.querySelector(".sidebar .live")?.textContent.startsWith("Live")', 2 * feedInterval + 1000);
  const from = (await requestTargets()).length;
  await backlog.test('fail-route', { route: '/api/changes/', answer: 'page', times: 1 });
  // The poll that got the page, and one more: the feed goes on.
  await waitForRequests(from, (later) => later.filter(isFeedRead).length >= 2, 3 * feedInterval);
  const { value } = await app.run('return document.querySelector(".sidebar .live").textContent;');
  assert.match(value, /^Live/);
});

test('a ticket whose read answers a web page after another person moved it stays on the board', async () => {
  const [program] = await serviceGet('/api/programs/');
  const project = program.projects[0];
  const { stages } = await serviceGet(`/api/projects/${project.id}/stages/`);
  const tickets = await serviceGet(`/api/tickets/?project=${project.id}&category=${openCategories}`);
  const [ticket] = tickets.results ?? tickets;
  const elsewhere = stages.find((s) => s.workflow === ticket.stage_workflow_id && s.category !== 'done' && s.id !== ticket.stage);
  const before = (await app.run(`return ${programCount(program.name)};`)).value;

  const from = (await requestTargets()).length;
  await backlog.test('fail-route', { route: '/api/tickets/{id}/', answer: 'page', times: 1 });
  await backlog.test('change', { ticket: ticket.id, fields: { stage: elsewhere.id } });
  // The store read the ticket, got the page, and polled the feed again once done with the batch.
  const ticketPath = `/app/api/tickets/${ticket.id}/`;
  const later = await waitForRequests(
    from,
    (seen) => seen.includes(ticketPath) && seen.slice(seen.indexOf(ticketPath)).some(isFeedRead),
    3 * feedInterval,
  );
  assert.equal(later.find((target) => /^\/app\/api\/tickets\/\d+\/$/.test(target)), ticketPath);
  const { value: after } = await app.run(`return ${programCount(program.name)};`);
  assert.equal(after, before);
});
