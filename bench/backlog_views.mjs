// The backlog views in the application's own web view, driven through WebKitWebDriver against
// brindle-fake-backlog:
// - opening a project of 2,000 tickets as a board and as a list, from the click on its program
//   page to the first paint of the loaded page, side by side with an empty project;
// - the PSS of the web process after browsing three boards and ten tickets, side by side with
//   the same process on the sign-in screen.
// Medians of several runs; each memory run starts the application afresh.
import { readFileSync, readdirSync } from 'node:fs';
import { AppSession, startFake } from '../tests/e2e/webdriver.mjs';

const key = 'vrel_fake_personal_key_0001';
const windowSize = { width: 1280, height: 820 };
const renderRuns = 5;
const memoryRuns = 3;
const bigTickets = 2000;
const lantern = { id: 2, name: 'Lantern' };
const big = 'Big project';
const empty = 'Empty project';
// Three boards of the demo organisation, and how many of their tickets to open in the panel.
const browsed = [
  { program: 'Harbour', project: 'Mobile app', tickets: 4 },
  { program: 'Harbour', project: 'Payments', tickets: 3 },
  { program: 'Lantern', project: 'Data pipeline', tickets: 3 },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (values) => values.toSorted((a, b) => a - b)[Math.floor(values.length / 2)];

async function startBacklog() {
  const { fake, firstLine: url } = await startFake('brindle-fake-backlog');
  return { url, stop: () => fake.kill() };
}

async function call(base, method, path, body) {
  const answer = await fetch(`${base}/api/${path}`, {
    method,
    headers: { Authorization: `Bearer ${key}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${method} ${path} answered ${answer.status}: ${await answer.text()}`);
  return answer.json();
}

/** A ticket of the big project: open over three stages but every tenth done, with a mix of
 * assignees, labels and due dates (some overdue). */
function bigTicket(n, project, stages) {
  const open = stages.filter((s) => s.category !== 'done');
  const done = stages.find((s) => s.category === 'done');
  const day = new Date(Date.now() + ((n % 40) - 10) * 86_400_000).toISOString().slice(0, 10);
  return {
    title: `Ticket ${n} of the big project: ${['export', 'login', 'search', 'billing'][n % 4]} work`,
    project,
    stage: (n % 10 === 9 ? done : open[n % open.length]).id,
    priority: 1 + (n % 4),
    assignee: n % 5 === 0 ? null : 1 + (n % 4),
    labels: [[], [1], [2, 3]][n % 3],
    due_date: n % 3 === 0 ? day : null,
  };
}

/** Adds the empty project and the big one to Lantern through the service's own writes. */
async function seedProjects(base) {
  const create = (name) =>
    call(base, 'POST', `programs/${lantern.id}/projects/create/`, { project_name: name, board_name: name });
  await create(empty);
  const { project_id: project } = await create(big);
  const { stages } = await call(base, 'GET', `projects/${project}/stages/`);
  const numbers = Array.from({ length: bigTickets }, (_, n) => n);
  const lanes = 8;
  await Promise.all(
    Array.from({ length: lanes }, async (_, lane) => {
      for (const n of numbers.filter((m) => m % lanes === lane)) {
        await call(base, 'POST', 'tickets/', bigTicket(n, project, stages));
      }
    }),
  );
}

async function startApp() {
  const app = await AppSession.start();
  await app.request('POST', `/session/${app.id}/window/rect`, windowSize);
  return app;
}

/** Points the application at the fake and waits for its sign-in screen. */
async function showSignIn(app, base) {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: base } });
  await app.run('location.reload();');
  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
}

async function signIn(app) {
  await app.run(
    `const field = document.querySelector('.signin-card input[name=key]');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));
     [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`,
    key,
  );
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0', 30000);
}

async function showProgram(app, program) {
  await app.run(
    `[...document.querySelectorAll('.sidebar .nav-group .nav-label')].find((l) => l.textContent.includes(args[0])).click();`,
    program,
  );
  await app.waitFor('document.querySelector(".project-card")');
}

/** Clicks the project's Board or List on its program's page; milliseconds from the click until
 * the loaded page has been painted. */
async function timeOpening(app, project, mode) {
  const { value, error } = await app.run(
    `const [project, mode] = args;
     const card = [...document.querySelectorAll('.project-card')].find((c) => c.querySelector('h3').textContent === project);
     const button = [...card.querySelectorAll('.project-card-foot button')].find((b) => b.textContent === mode);
     const loaded = () =>
       document.querySelector('.project-page h1')?.textContent === project &&
       document.querySelector('.project-page .sub')?.textContent !== 'Loading…';
     const start = performance.now();
     await new Promise((resolve) => {
       const watch = new MutationObserver(() => loaded() && (watch.disconnect(), resolve()));
       watch.observe(document.body, { subtree: true, childList: true, characterData: true });
       button.click();
     });
     // A timer set in the next frame runs once that frame is painted.
     await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
     return performance.now() - start;`,
    project,
    mode,
  );
  if (error) throw new Error(`opening ${project} as ${mode}: ${error}`);
  return value;
}

async function measureOpening() {
  const backlog = await startBacklog();
  const app = await startApp();
  try {
    await seedProjects(backlog.url);
    await showSignIn(app, backlog.url);
    await signIn(app);
    const times = {};
    for (let run = 0; run < renderRuns; ++run) {
      // Alternating the projects, so that no opening finds its project in the store already.
      for (const mode of ['Board', 'List']) {
        for (const project of [big, empty]) {
          await showProgram(app, lantern.name);
          await sleep(500);
          (times[`${mode} ${project}`] ??= []).push(await timeOpening(app, project, mode));
        }
      }
    }
    return times;
  } finally {
    await app.stop();
    backlog.stop();
  }
}

/** The process tree under `root`, as pids. */
function treeOf(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(name)]);
    } catch {
      // ended meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) tree.push(...(children.get(tree[i]) ?? []));
  return tree;
}

/** PSS of the web processes (as /proc cuts their name) under `root`, MiB. */
function webProcessMiB(root) {
  let kib = 0;
  for (const pid of treeOf(root)) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // ended meanwhile
    }
  }
  return kib / 1024;
}

/** Samples until the web process has moved less than 1 MiB for 3 s; the last sample. */
async function settledMiB(app) {
  const samples = [];
  const start = Date.now();
  while (Date.now() - start < 60_000) {
    await sleep(500);
    const now = Date.now();
    samples.push({ at: now, mib: webProcessMiB(app.driver.pid) });
    const recent = samples.filter((s) => now - s.at <= 3000).map((s) => s.mib);
    if (now - start >= 6000 && Math.max(...recent) - Math.min(...recent) < 1 && recent.at(-1) > 0) return recent.at(-1);
  }
  throw new Error('the web process never settled');
}

async function browse(app) {
  for (const { program, project, tickets } of browsed) {
    await showProgram(app, program);
    await app.run(
      `const card = [...document.querySelectorAll('.project-card')].find((c) => c.querySelector('h3').textContent === args[0]);
       [...card.querySelectorAll('.project-card-foot button')].find((b) => b.textContent === 'Board').click();`,
      project,
    );
    await app.waitFor(`document.querySelectorAll(".tcard").length >= ${tickets}`);
    for (let n = 0; n < tickets; ++n) {
      const { value: title } = await app.run(
        `const card = document.querySelectorAll('.tcard')[args[0]];
         card.click();
         return card.querySelector('.tcard-title').textContent;`,
        n,
      );
      await app.waitFor(`document.querySelector(".tpanel .tpanel-title")?.textContent === ${JSON.stringify(title)}`);
      await sleep(1000);
    }
  }
}

async function measureMemory() {
  const backlog = await startBacklog();
  const runs = { signIn: [], browsed: [] };
  try {
    for (let run = 0; run < memoryRuns; ++run) {
      const app = await startApp();
      try {
        await showSignIn(app, backlog.url);
        runs.signIn.push(await settledMiB(app));
        await signIn(app);
        await browse(app);
        runs.browsed.push(await settledMiB(app));
      } finally {
        await app.stop();
      }
    }
  } finally {
    backlog.stop();
  }
  return runs;
}

const cell = (value, width) => value.toFixed(1).padStart(width);
const signed = (value, width) => `${value >= 0 ? '+' : ''}${value.toFixed(1)}`.padStart(width);

const times = await measureOpening();
console.log(`Opening a project from its program page to the first paint, ms, median of ${renderRuns} runs`);
console.log(`(window ${windowSize.width} x ${windowSize.height})`);
console.log(`  ${''.padEnd(8)} ${'2,000 tickets'.padStart(14)} ${'empty'.padStart(10)} ${'difference'.padStart(11)}`);
for (const mode of ['Board', 'List']) {
  const [full, none] = [median(times[`${mode} ${big}`]), median(times[`${mode} ${empty}`])];
  console.log(`  ${mode.padEnd(8)} ${cell(full, 14)} ${cell(none, 10)} ${signed(full - none, 11)}`);
}

const memory = await measureMemory();
const [before, after] = [median(memory.signIn), median(memory.browsed)];
console.log(`PSS of the web process, MiB, median of ${memoryRuns} runs`);
console.log(`  ${'sign-in screen'.padEnd(36)} ${cell(before, 8)}`);
console.log(`  ${'after three boards and ten tickets'.padEnd(36)} ${cell(after, 8)}`);
console.log(`  ${'difference'.padEnd(36)} ${signed(after - before, 8)}`);
