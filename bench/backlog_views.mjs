// The backlog views in the application's own web view, driven through WebKitWebDriver against
// brindle-fake-backlog, each figure for a project of 2,000 tickets beside its floor, the same
// figure for a project of 100:
// - opening the project as a board and as a list, from the click on its program page to the
//   first paint of the loaded page; and, to tell where that time goes, when the tickets' answer
//   reached the page, how long the service alone takes to answer the same read (asked directly,
//   without the application), the rest of the answer's way (the request, the native call and the
//   hand-over to the page; at most that, as the service alone has the machine to itself), the
//   page's parse of it, and the time from the answer to the paint;
// - with the board open, the longest gap between frames: while a change made by someone else
//   arrives, from a click on a card to the painted panel, and from clearing the filter to the
//   painted board;
// - the PSS of the web process after browsing three boards and ten tickets, side by side with
//   the same process on the sign-in screen.
// Medians of several runs; each memory run starts the application afresh.
import { readFileSync, readdirSync } from 'node:fs';
import { lantern, seedProject } from '../tests/e2e/bigProject.mjs';
import { AppSession, demoKey, startFake } from '../tests/e2e/webdriver.mjs';
import { againstGoal, cell, endWithGoals, figure, longestFrameGap, median, painted, sleep, until, watchFrameGaps } from './pageTiming.mjs';

const windowSize = { width: 1280, height: 820 };
const runs = 5;
const memoryRuns = 3;
/** The most an opening of the big project may take, as a multiple of the floor's. */
const openingGoal = 1.5;
/** No frame gap over this, ms, with the big board open. */
const gapGoalMs = 50;
const projects = [
  { name: 'Big project', tickets: 2000 },
  { name: 'Floor project', tickets: 100 },
];
// Three boards of the demo organisation, and how many of their tickets to open in the panel.
const browsed = [
  { program: 'Harbour', project: 'Mobile app', tickets: 4 },
  { program: 'Harbour', project: 'Payments', tickets: 3 },
  { program: 'Lantern', project: 'Data pipeline', tickets: 3 },
];

async function startBacklog() {
  const { fake, firstLine: url } = await startFake('brindle-fake-backlog');
  return { url, stop: () => fake.kill() };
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
  await app.reload();
  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
}

async function signIn(app) {
  await app.run(
    `const field = document.querySelector('.signin-card input[name=key]');
     field.value = args[0];
     field.dispatchEvent(new Event('input', { bubbles: true }));
     [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`,
    demoKey,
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

// Page code: from here on, notes each service read's answer as it reaches the page (the read, when,
// and how long the page's parse of it takes) in `window.benchReads`.
const watchAnswers = `
  if (!window.benchReads) {
    window.benchReads = [];
    const channel = window.webkit.messageHandlers.ipc;
    const post = channel.postMessage.bind(channel);
    channel.postMessage = (message) =>
      post(message).then((reply) => {
        if (message.cmd === 'api_get') window.benchReads.push({ ...message.args, at: performance.now(), reply, parse: 0 });
        return reply;
      });
    const parse = JSON.parse;
    JSON.parse = (text, ...rest) => {
      const start = performance.now();
      const value = parse(text, ...rest);
      const read = window.benchReads.find((r) => r.reply === text);
      if (read) read.parse = performance.now() - start;
      return value;
    };
  }`;

/** Clicks the project's Board or List on its program's page; milliseconds from the click until
 * the loaded page has been painted, and the longest frame gap meanwhile: the page's own work in
 * one go (the answer's parse and the drawing), apart from the wait for the answer. With them,
 * the parts of that time: until the tickets' answer reached the page, its parse, and from there
 * to the paint; and the tickets' read, to be asked of the service alone. */
function timeOpening(app, project, mode) {
  return figure(
    app,
    `opening ${project} as ${mode}`,
    `const [project, mode] = args;
     ${until}
     const card = [...document.querySelectorAll('.project-card')].find((c) => c.querySelector('h3').textContent === project);
     const button = [...card.querySelectorAll('.project-card-foot button')].find((b) => b.textContent === mode);
     ${watchAnswers}
     window.benchReads.length = 0;
     ${watchFrameGaps}
     const start = performance.now();
     button.click();
     await until(() =>
       document.querySelector('.project-page h1')?.textContent === project &&
       document.querySelector('.project-page .sub')?.textContent !== 'Loading…');
     ${painted}
     const end = performance.now();
     window.benchGaps.on = false;
     const tickets = window.benchReads.findLast((read) => read.path === '/api/tickets/');
     window.benchReads.length = 0;
     if (!tickets) throw new Error('the opening read no tickets');
     return {
       ms: end - start,
       gap: window.benchGaps.longest,
       answer: tickets.at - start,
       parse: tickets.parse,
       drawing: end - tickets.at,
       read: { path: tickets.path, query: tickets.query ?? [] },
     };`,
    project,
    mode,
  );
}

/** Milliseconds the service takes to answer the read alone: asked directly, the answer read whole. */
async function serviceAlone(base, { path, query }) {
  const address = new URL(`${base}${path}`);
  for (const [name, value] of query) address.searchParams.append(name, value);
  const start = performance.now();
  const answer = await fetch(address, { headers: { Authorization: `Bearer ${demoKey}` } });
  await answer.arrayBuffer();
  if (!answer.ok) throw new Error(`${path} answered ${answer.status}`);
  return performance.now() - start;
}

async function openBoard(app, project) {
  await showProgram(app, lantern.name);
  await timeOpening(app, project, 'Board');
  await app.waitFor('document.querySelector(".column .tcard")');
  await sleep(1000);
}

/** The longest gap between two frames, ms, from the change of a drawn card's ticket by another
 * person until its new title is painted. */
async function longestGapAsAChangeArrives(app, base, run) {
  const { value: ticket } = await app.run(`
    const card = document.querySelector('.column .tcard');
    return { key: card.querySelector('.key').textContent, title: card.querySelector('.tcard-title').textContent };`);
  const id = Number(ticket.key.split('-').at(-1));
  await app.run(watchFrameGaps);
  const title = `${ticket.title.replace(/ \(edit \d+\)$/, '')} (edit ${run})`;
  const answer = await fetch(new URL('/test/change', base), {
    method: 'POST',
    body: JSON.stringify({ ticket: id, fields: { title } }),
  });
  if (!answer.ok) throw new Error(`the change answered ${answer.status}`);
  return figure(
    app,
    'a change arriving',
    `${until}
     await until(() => [...document.querySelectorAll('.tcard-title')].some((t) => t.textContent === args[0]));
     ${painted}
     ${longestFrameGap}`,
    title,
  );
}

/** The longest frame gap, ms, from a click on a drawn card to the painted panel with its ticket; the panel is closed again. */
async function gapOpeningATicket(app, run) {
  const ms = await figure(
    app,
    'opening a ticket',
    `${until}
     const card = document.querySelectorAll('.column .tcard')[args[0]];
     const title = card.querySelector('.tcard-title').textContent;
     ${watchFrameGaps}
     card.click();
     await until(() => document.querySelector('.tpanel .tpanel-title')?.textContent === title);
     ${painted}
     ${longestFrameGap}`,
    run + 1,
  );
  await app.run('document.querySelector(\'.tpanel-head button[title="Close (Esc)"]\').click();');
  await app.waitFor('!document.querySelector(".tpanel")');
  await sleep(500);
  return ms;
}

/** The longest frame gap, ms, from clearing a filter by a card's key (it leaves a few tickets) to the painted board of them all. */
async function gapClearingTheFilter(app) {
  const setFilter = `const setFilter = (text) => {
    const field = document.querySelector('input[aria-label="Filter by key or title"]');
    field.value = text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  };`;
  await app.run(`${setFilter} setFilter(document.querySelector('.column .tcard .key').textContent);`);
  await app.waitFor('document.querySelectorAll(".column .tcard").length <= 11');
  await sleep(500);
  return figure(
    app,
    'clearing the filter',
    `${setFilter}
     ${until}
     ${watchFrameGaps}
     setFilter('');
     await until(() => document.querySelectorAll('.column .tcard').length > 11);
     ${painted}
     ${longestFrameGap}`,
  );
}

async function measureViews() {
  const backlog = await startBacklog();
  const app = await startApp();
  try {
    for (const { name, tickets } of projects) await seedProject(backlog.url, name, tickets);
    await showSignIn(app, backlog.url);
    await signIn(app);
    const times = {};
    const add = (row, project, ms) => ((times[row] ??= {})[project] ??= []).push(ms);
    /** The tickets' read of each opening, by row and project. */
    const reads = {};
    for (let run = 0; run < runs; ++run) {
      // Alternating the projects, so that no opening finds its project in the store already.
      for (const mode of ['Board', 'List']) {
        for (const { name } of projects) {
          await showProgram(app, lantern.name);
          await sleep(500);
          const { ms, gap, answer, parse, drawing, read } = await timeOpening(app, name, mode);
          const row = `open as a ${mode.toLowerCase()}`;
          add(row, name, ms);
          add(`${row}: longest frame gap`, name, gap);
          add(`${row}: the tickets' answer in`, name, answer);
          times[`${row}: the service alone`] ??= {};
          times[`${row}: the rest of the answer's way`] ??= {};
          add(`${row}: its parse on the page`, name, parse);
          add(`${row}: from the answer to the paint`, name, drawing);
          ((reads[row] ??= {})[name] ??= []).push(read);
        }
      }
    }
    // Asked once the openings are done, so that the service's work slows none of them; each
    // opening's answer is set beside the service's time for its read.
    for (const [row, byProject] of Object.entries(reads)) {
      for (const [name, asked] of Object.entries(byProject)) {
        for (const [run, read] of asked.entries()) {
          const alone = await serviceAlone(backlog.url, read);
          add(`${row}: the service alone`, name, alone);
          add(`${row}: the rest of the answer's way`, name, times[`${row}: the tickets' answer in`][name][run] - alone);
        }
      }
    }
    for (const { name } of projects) {
      await openBoard(app, name);
      for (let run = 0; run < runs; ++run) {
        add('board open: a change arrives, longest frame gap', name, await longestGapAsAChangeArrives(app, backlog.url, run));
        add('board open: open a ticket, longest frame gap', name, await gapOpeningATicket(app, run));
        add('board open: clear the filter, longest frame gap', name, await gapClearingTheFilter(app));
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

const signed = (value, width) => `${value >= 0 ? '+' : ''}${value.toFixed(1)}`.padStart(width);

const times = await measureViews();
const [big, floor] = projects;
console.log(`Backlog views, ms, median of ${runs} runs (window ${windowSize.width} x ${windowSize.height}),`);
console.log(`a project of ${big.tickets} tickets beside its floor, a project of ${floor.tickets}; the goals are an opening`);
console.log(`within ${openingGoal}× its floor's and, with the big board open, no frame gap over ${gapGoalMs} ms`);
console.log(`  ${''.padEnd(48)} ${`${big.tickets} tickets`.padStart(14)} ${'floor'.padStart(8)} ${'ratio'.padStart(7)}`);
for (const [row, by] of Object.entries(times)) {
  const [full, least] = [median(by[big.name]), median(by[floor.name])];
  // The parts of an opening, and its longest frame gap, only tell where its time goes.
  const goal = row.startsWith('open as')
    ? row.includes(':')
      ? ''
      : againstGoal(`${row}, ratio`, full / least, openingGoal, '×')
    : againstGoal(`${row}, ${big.tickets} tickets`, full, gapGoalMs, ' ms');
  // A part too short for the page's clock (1 ms) has no ratio.
  const ratio = least > 0 ? cell(full / least, 7) : '—'.padStart(7);
  console.log(`  ${row.padEnd(48)} ${cell(full, 14)} ${cell(least, 8)} ${ratio}   ${goal}`);
}

const memory = await measureMemory();
const [before, after] = [median(memory.signIn), median(memory.browsed)];
console.log(`PSS of the web process, MiB, median of ${memoryRuns} runs`);
console.log(`  ${'sign-in screen'.padEnd(36)} ${cell(before, 8)}`);
console.log(`  ${'after three boards and ten tickets'.padEnd(36)} ${cell(after, 8)}`);
console.log(`  ${'difference'.padEnd(36)} ${signed(after - before, 8)}`);
endWithGoals();
