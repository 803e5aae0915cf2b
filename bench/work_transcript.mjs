// The transcript panel of a live run in the application's own web view, driven through
// WebKitWebDriver against brindle-fake-backlog and brindle-fake-tkh: the fake companion's agent
// works in a conversation that already holds 2,000 turns, beside its floor, one of 40, and notes a
// step every second. Each run, in an application of its own, works the ticket from its panel, then
// takes the longest gap between frames while the transcript panel opens (from the click until its
// turns are painted), and while it follows the next 20 turns. Medians of several runs.
import { rmSync } from 'node:fs';
import { AppSession, openTicket, startFake, textOf, ticketWorkSection } from '../tests/e2e/webdriver.mjs';
import { deskScratch, openDesk } from '../tests/e2e/workDesk.mjs';
import { againstGoal, cell, endWithGoals, figure, longestFrameGap, median, painted, until, watchFrameGaps } from './pageTiming.mjs';

const windowSize = { width: 1440, height: 820 };
const runs = 3;
const sizes = [2000, 40];
const followed = 20;
const noteMs = 1000;
// A run longer than a measurement needs.
const notes = 200;
// The panel draws the latest 40 turns at first, earlier ones as the reader scrolls up to them.
const drawnAtFirst = 40;
/** No frame gap over this, ms, in the big conversation. */
const goalMs = 50;
// HBR-9 belongs to the project "Mobile app" (1).
const ticket = { id: 9, key: 'HBR-9', title: 'Login page broken on small screens' };
const transcript = `document.querySelector('.tpanel.transcript')`;
// Page code: the step number of the agent's latest working note the panel shows, 0 for none.
const latestNote = `const latestNote = () =>
  Number(/Working: step (\\d+) of/.exec([...document.querySelectorAll('.tpanel.transcript .turn .block')].at(-1)?.textContent ?? '')?.[1] ?? 0);`;

async function closeTranscript(app) {
  await app.run(`${transcript}.querySelector('button[title="Close (Esc)"]').click();`);
  await app.waitFor(`!${transcript}`);
}

/** Works the ticket from its panel until the agent's first note has come; the transcript that
 * the start opens as its last step is closed again. */
async function startRun(app) {
  await app.clickButton('Work this ticket', ticketWorkSection);
  await app.waitFor(transcript, 30000);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Working: step')`, 30000);
  await closeTranscript(app);
}

/** The longest frame gap, ms, from the click on Transcript until the panel has painted the
 * latest turns of the conversation read from TKH. */
function gapOnOpening(app) {
  return figure(
    app,
    'opening the transcript',
    `${until}
     ${watchFrameGaps}
     const button = [...${ticketWorkSection}.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Transcript'));
     button.click();
     await until(() =>
       ${transcript}?.querySelector('.transcript-body[aria-busy="false"]') &&
       ${transcript}.querySelectorAll('.turn').length >= args[0]);
     ${painted}
     ${longestFrameGap}`,
    drawnAtFirst,
  );
}

/** The longest frame gap, ms, while the panel follows the agent's next `followed` notes; fails
 * when the panel did not keep to the end. */
async function gapWhileFollowing(app) {
  const { gap, atEnd } = await figure(
    app,
    'following the run',
    `${until}
     ${latestNote}
     ${watchFrameGaps}
     const from = latestNote();
     await until(() => latestNote() >= from + args[0]);
     ${painted}
     const body = ${transcript}.querySelector('.transcript-body');
     const atEnd = body.scrollHeight - body.scrollTop - body.clientHeight <= 24;
     const gap = (() => { ${longestFrameGap} })();
     return { gap, atEnd };`,
    followed,
  );
  if (!atEnd) throw new Error('the transcript panel stopped following the run');
  return gap;
}

/** The frame gaps of one run, in an application, a fake backlog and a fake companion of its own,
 * on a conversation of `size` turns when the panel opens. */
async function measureRun(size) {
  const desk = deskScratch(`bench-transcript-${size}`);
  const { fake: backlog, firstLine: backlogUrl } = await startFake('brindle-fake-backlog');
  const app = await AppSession.start({ env: desk.env });
  let companion;
  try {
    await app.resizeWindow(windowSize.width, windowSize.height);
    // Following 20 turns takes longer than the driver lets a script run by default.
    await app.request('POST', `/session/${app.id}/timeouts`, { script: 120_000 });
    // The brief, the earlier work and the run's first note make `size` turns.
    const fakeArgs = ['--history', String(size - 2), '--turns', String(notes + 1), '--run-ms', String((notes + 1) * noteMs)];
    ({ fake: companion } = await openDesk(app, { ...desk, backlogUrl }, ticket.id, fakeArgs));
    await openTicket(app, ticket);
    await startRun(app);
    const opening = await gapOnOpening(app);
    return { opening, following: await gapWhileFollowing(app) };
  } finally {
    await app.stop();
    await companion?.stop();
    backlog.kill();
    rmSync(desk.scratch, { recursive: true, force: true });
  }
}

async function measure(size) {
  const gaps = { opening: [], following: [] };
  for (let run = 0; run < runs; ++run) {
    const { opening, following } = await measureRun(size);
    gaps.opening.push(opening);
    gaps.following.push(following);
  }
  return gaps;
}

const [big, floor] = sizes;
const gaps = { [big]: await measure(big), [floor]: await measure(floor) };
const rows = [
  ['opening the panel', 'opening'],
  [`following ${followed} added turns`, 'following'],
];
console.log(`Transcript panel of a live run, longest frame gap, ms, median of ${runs} runs (window ${windowSize.width} x ${windowSize.height}),`);
console.log(`a conversation of ${big} turns beside its floor, one of ${floor}; the goal is no frame gap over ${goalMs} ms`);
console.log(`  ${''.padEnd(32)} ${`${big} turns`.padStart(12)} ${'floor'.padStart(8)} ${'ratio'.padStart(7)}`);
for (const [row, key] of rows) {
  const [full, least] = [median(gaps[big][key]), median(gaps[floor][key])];
  const goal = againstGoal(`${row}, ${big} turns`, full, goalMs, ' ms');
  console.log(`  ${row.padEnd(32)} ${cell(full, 12)} ${cell(least, 8)} ${cell(full / least, 7)}   ${goal}`);
}
endWithGoals();
