// What a page that only waits costs: the processor time of the application and of its web
// process, read from /proc over a window of seconds, while a live run's agent thinks and nothing
// arrives (its transcript open beside the ticket, then closed; in the run's first minute, while its
// clocks count seconds, and after it), while skeleton lines wait beside the ticket, and while the
// home page waits on a slow service for its progress; each beside the same workspace with nothing
// going on. Driven through WebKitWebDriver against brindle-fake-backlog and brindle-fake-tkh. The
// goal is the web process at most 2.5 % of a core while a run is watched, whatever the run's age,
// and while the home page counts its progress; the bench fails when it is over.
import { rmSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { AppSession, openTicket, signInToDemo, startFake, ticketWorkSection } from '../tests/e2e/webdriver.mjs';
import { deskScratch, openDesk } from '../tests/e2e/workDesk.mjs';
import { sleep } from './pageTiming.mjs';

const windowSize = { width: 1440, height: 820 };
const settleMs = 2000;
// The run's clocks count seconds in its first minute, minutes after: a young run is watched from
// a few seconds after its start, a long one after its first minute.
const youngMs = 3_000;
const firstMinuteMs = 62_000;
const windowMs = 10_000;
// An agent that thinks for an hour: one turn, at the run's end.
const fakeArgs = ['--turns', '1', '--run-ms', String(3_600_000)];
// HBR-9 belongs to the project "Mobile app" (1).
const ticket = { id: 9, key: 'HBR-9', title: 'Login page broken on small screens' };
const transcript = `document.querySelector('.tpanel.transcript')`;
const goal = 2.5;

/** Percent of one core that the application and its web process used over the window, after
 * the page settled. */
async function cpuOf(app) {
  await sleep(settleMs);
  const before = app.cpuSeconds();
  const start = performance.now();
  await sleep(windowMs);
  const seconds = (performance.now() - start) / 1000;
  const spent = app.cpuSeconds();
  const share = (name) => ((spent[name] - before[name]) / seconds) * 100;
  return { application: share('brindle-e2e'), web: share('WebKitWebProces') };
}

/** A service in front of the fake backlog that, once told to hold, keeps every answer to a path
 * holding `held` back, as a slow one would; gives its address in the backlog's form. */
async function slowProxy(backlogUrl, held) {
  const target = new URL(backlogUrl);
  const waiting = [];
  const proxy = { holding: false };
  const server = createServer((incoming, outgoing) => {
    if (proxy.holding && incoming.url.includes(held)) {
      waiting.push(outgoing);
      return;
    }
    const forwarded = request(
      { host: target.hostname, port: target.port, path: incoming.url, method: incoming.method, headers: incoming.headers },
      (answer) => {
        outgoing.writeHead(answer.statusCode, answer.headers);
        answer.pipe(outgoing);
      },
    );
    forwarded.on('error', () => outgoing.destroy());
    incoming.pipe(forwarded);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  proxy.url = `http://127.0.0.1:${server.address().port}${target.pathname}`;
  proxy.close = () => {
    for (const outgoing of waiting) outgoing.destroy();
    server.closeAllConnections();
    server.close();
  };
  return proxy;
}

/** A run's agent thinking with its transcript open and closed, beside the ticket with no run. */
async function measureRun() {
  const desk = deskScratch('bench-idle-cpu');
  const { fake: backlog, firstLine: backlogUrl } = await startFake('brindle-fake-backlog');
  const app = await AppSession.start({ env: desk.env });
  let companion;
  try {
    await app.resizeWindow(windowSize.width, windowSize.height);
    ({ fake: companion } = await openDesk(app, { ...desk, backlogUrl }, ticket.id, fakeArgs));
    await openTicket(app, ticket);
    const still = await cpuOf(app);
    // The skeleton lines a view shows while it reads, as the transcript's do beside the ticket.
    await app.run(
      `const lines = document.querySelector('.tpanel').appendChild(document.createElement('div'));
       lines.className = 'skeleton';
       lines.append(...[1, 2, 3].map(() => document.createElement('span')));`,
    );
    const reading = await cpuOf(app);
    await app.run(`document.querySelector('.tpanel > .skeleton').remove();`);
    await app.clickButton('Work this ticket', ticketWorkSection);
    // The start opens the transcript as its last step.
    await app.waitFor(`${transcript} && ${ticketWorkSection}.querySelector('.w-running')`, 30000);
    const started = performance.now();
    const closeTranscript = async () => {
      await app.run(`${transcript}.querySelector('button[title="Close (Esc)"]').click();`);
      await app.waitFor(`!${transcript}`);
    };
    await sleep(youngMs);
    const youngOpen = await cpuOf(app);
    await closeTranscript();
    const youngClosed = await cpuOf(app);
    await app.clickButton('Transcript', ticketWorkSection);
    await app.waitFor(transcript);
    await sleep(started + firstMinuteMs - performance.now());
    const open = await cpuOf(app);
    await closeTranscript();
    const closed = await cpuOf(app);
    return { still, reading, youngOpen, youngClosed, open, closed };
  } finally {
    await app.stop();
    await companion?.stop();
    backlog.kill();
    rmSync(desk.scratch, { recursive: true, force: true });
  }
}

/** The home page counted, then while its programs' progress is still being counted. */
async function measureSlowHome() {
  const { fake: backlog, firstLine: backlogUrl } = await startFake('brindle-fake-backlog');
  const proxy = await slowProxy(backlogUrl, '/api/progress/');
  const app = await AppSession.start();
  try {
    await app.resizeWindow(windowSize.width, windowSize.height);
    await signInToDemo(app, proxy.url);
    await app.waitFor(`document.querySelector('.prog-row .progress:not(.loading)')`, 30000);
    const counted = await cpuOf(app);
    proxy.holding = true;
    await app.reload();
    await app.waitFor(`document.querySelector('.prog-row .progress.loading')`, 30000);
    return { counted, counting: await cpuOf(app) };
  } finally {
    await app.stop();
    proxy.close();
    backlog.kill();
  }
}

const run = await measureRun();
const home = await measureSlowHome();
const rows = [
  ['the ticket open, no run', run.still],
  ['a live run in its first minute, transcript open', run.youngOpen],
  ['a live run in its first minute, transcript closed', run.youngClosed],
  ['a live run after its first minute, transcript open', run.open],
  ['a live run after its first minute, transcript closed', run.closed],
  ['the ticket open with skeleton lines', run.reading],
  ['the home page, its progress counted', home.counted],
  ['the home page counting its progress', home.counting],
];
console.log(`Processor time of a page that waits, % of one core over ${windowMs / 1000} s (window ${windowSize.width} x ${windowSize.height});`);
console.log(`the goal is the web process at most ${goal} % while a run is watched, in its first minute and after, and while the home page counts`);
const width = Math.max(...rows.map(([row]) => row.length));
console.log(`  ${''.padEnd(width)} ${'web process'.padStart(12)} ${'application'.padStart(12)}`);
for (const [row, cpu] of rows) console.log(`  ${row.padEnd(width)} ${cpu.web.toFixed(1).padStart(12)} ${cpu.application.toFixed(1).padStart(12)}`);
const held = [
  ['a run is watched in its first minute', run.youngOpen],
  ['a run is watched after its first minute', run.open],
  ['the home page counts its progress', home.counting],
];
const over = held.filter(([, cpu]) => cpu.web > goal);
for (const [when, cpu] of over) console.log(`  over the goal: the web process takes ${cpu.web.toFixed(1)} % of a core while ${when}`);
if (over.length > 0) process.exitCode = 1;
