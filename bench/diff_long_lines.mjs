// The diff viewer in the application's own web view, driven through WebKitWebDriver against
// brindle-fake-backlog: a commit whose diff of about 5,000 lines holds a 200 KB minified line
// changed in one character, a data file of 1,000-character lines and a long source file. The
// figures are the longest gap between frames while the viewer opens, from the click on the commit
// until the frame that shows the first file's rows, and from then on while every file is drawn
// and its words marked, going to each file in turn with N, in the unified and the side-by-side
// layout. A local proxy in front of the fake answers the commit with that diff. The floor is the
// same viewer opening the commit's own diff, two short files: the cost of the dialog appearing.
import { createServer } from 'node:http';
import { AppSession, signInToDemo, startFake, typeInPalette } from '../tests/e2e/webdriver.mjs';
import { againstGoal, cell, endWithGoals, figure, longestFrameGap, median, painted, until, watchFrameGaps } from './pageTiming.mjs';

const windowSize = { width: 1280, height: 820 };
const runs = 3;
const layouts = ['unified', 'split'];
const subject = 'Tidy the ticket list';
/** No frame gap over this, ms, while the long lines open or draw. */
const goalMs = 50;

/** One character changed in the middle of a 200 KB line of minified script. */
function minifiedFile() {
  let line = '';
  for (let k = 0; line.length < 200_000; k++) line += `function f${k}(a,b){return a*${k}+b}var v${k}=f${k}(${k},2);`;
  const middle = line.length >> 1;
  const changed = `${line.slice(0, middle)}${line[middle] === '1' ? '2' : '1'}${line.slice(middle + 1)}`;
  return ['diff --git a/dist/app.min.js b/dist/app.min.js', '--- a/dist/app.min.js', '+++ b/dist/app.min.js', '@@ -1 +1 @@', `-${line}`, `+${changed}`];
}

/** Records of about 990 characters, a number changed in each replaced one: marked, as the pair stays within 2,000 characters. */
function dataFile() {
  const record = (k, version) => JSON.stringify({ id: k, version, note: `record ${k} `.repeat(80).slice(0, 940) });
  const context = (from) => Array.from({ length: 10 }, (_, k) => ` ${record(from + k, 1)}`);
  const lines = [...context(0)];
  for (let k = 10; k < 170; k++) lines.push(`-${record(k, 1)}`);
  for (let k = 10; k < 170; k++) lines.push(`+${record(k, 2)}`);
  lines.push(...context(170));
  return ['diff --git a/data/records.jsonl b/data/records.jsonl', '--- a/data/records.jsonl', '+++ b/data/records.jsonl', '@@ -1,180 +1,180 @@', ...lines];
}

/** A source file of 19 hunks, each nine lines of context, 15 lines replaced, nine more of context. */
function sourceFile(name) {
  const code = (line, version) => `  const total${line} = compute(items[${line % 9}], options.limit + ${line}, '${version}'); // step ${line % 7}`;
  const lines = [`diff --git a/${name} b/${name}`, `--- a/${name}`, `+++ b/${name}`];
  for (let start = 1; start < 1900; start += 100) {
    lines.push(`@@ -${start},33 +${start},33 @@ function block${start}() {`);
    for (let k = 0; k < 9; k++) lines.push(` ${code(start + k, 'same')}`);
    for (let k = 9; k < 24; k++) lines.push(`-${code(start + k, 'old')}`);
    for (let k = 9; k < 24; k++) lines.push(`+${code(start + k, 'new value')}`);
    for (let k = 24; k < 33; k++) lines.push(` ${code(start + k, 'same')}`);
  }
  return lines;
}

const sources = ['src/list.ts', 'src/board.ts', 'src/panel.ts', 'src/store.ts', 'src/sync.ts'];
const diffLines = [...minifiedFile(), ...dataFile(), ...sources.flatMap(sourceFile)];
const diff = `${diffLines.join('\n')}\n`;
const fileCount = 2 + sources.length;

/** Forwards every request to the fake backlog, answering a commit's read with the diff above while `long` is set. */
async function startProxy(target) {
  const proxy = { long: true };
  const server = createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const { host: _host, ...headers } = request.headers;
    const answer = await fetch(new URL(request.url, target), {
      method: request.method,
      headers,
      body: chunks.length ? Buffer.concat(chunks) : undefined,
    });
    let body = Buffer.from(await answer.arrayBuffer());
    if (proxy.long && request.method === 'GET' && /\/git\/api\/repos\/[^/]+\/[^/]+\/commits\/[0-9a-f]+$/.test(request.url) && answer.ok) {
      body = Buffer.from(JSON.stringify({ ...JSON.parse(body.toString()), diff, truncated: false }));
    }
    response.writeHead(answer.status, { 'content-type': answer.headers.get('content-type') ?? 'application/json' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return Object.assign(proxy, { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() });
}

async function runCommand(app, query, title) {
  await typeInPalette(app, query);
  await app.waitFor(`document.querySelector(".find-item.on .find-title")?.textContent === ${JSON.stringify(title)}`);
  await app.pressKeys('\uE007');
}

/** Page code: resolves once the viewer's body has not changed for `ms`. */
const settled = (ms) => `await new Promise((resolve) => {
  let timer = setTimeout(done, ${ms});
  const watch = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(done, ${ms}); });
  function done() { watch.disconnect(); resolve(); }
  watch.observe(document.querySelector('.diffv-body'), { subtree: true, childList: true, characterData: true, attributes: true });
});`;

/** Whether the active file's rows are drawn, as a page expression. */
const activeDrawn = `!!document.querySelector('.diffv .dfile.on .dlines:is(.unified, .split) > *')`;

/**
 * The longest frame gaps, ms, while the viewer opens on the commit and shows its first rows, and
 * from the frame that shows them until each of its `files` is drawn and marked.
 */
async function longestGaps(app, layout, files) {
  await app.run(`localStorage.setItem('krv.diff.mode', args[0]);`, layout);
  // The frame that shows the first rows ends the opening: its gap is the opening's.
  await app.run(
    `${watchFrameGaps}
     ${until}
     const clicked = performance.now();
     until(() => ${activeDrawn}).then(() => requestAnimationFrame((shown) => {
       window.benchShown = shown - clicked;
       window.benchOpening = window.benchGaps.longest;
       window.benchGaps.longest = 0;
     }));
     [...document.querySelectorAll('.code-row')].find((row) => row.textContent.includes(args[0])).click();`,
    subject,
  );
  await app.waitFor(activeDrawn, 60_000);
  for (let file = 1; file < files; file++) {
    await app.run(settled(1000));
    await app.pressKeys('n');
    await app.waitFor(`document.querySelectorAll('.diffv .dfile')[${file}]?.classList.contains('on') && ${activeDrawn}`, 60_000);
  }
  const drawing = await figure(app, `drawing the diff ${layout}`, `${settled(1000)} ${painted} ${longestFrameGap}`);
  const { value: opening } = await app.run('return window.benchOpening;');
  const { value: shown } = await app.run('return window.benchShown;');
  await app.pressKeys('\uE00C');
  await app.waitFor('!document.querySelector(".diffv")');
  return { opening, drawing, shown };
}

const { fake, firstLine: backlogUrl } = await startFake('brindle-fake-backlog');
const proxy = await startProxy(new URL(backlogUrl).origin);
const app = await AppSession.start();
const diffs = [
  { name: 'long lines', long: true, files: fileCount },
  { name: 'floor', long: false, files: 2 },
];
const gaps = Object.fromEntries(diffs.map(({ name }) => [name, Object.fromEntries(layouts.map((layout) => [layout, []]))]));
try {
  await app.resizeWindow(windowSize.width, windowSize.height);
  await app.request('POST', `/session/${app.id}/timeouts`, { script: 120_000 });
  await signInToDemo(app, `${proxy.url}${new URL(backlogUrl).pathname}`);
  await runCommand(app, 'Mobile app', 'Mobile app');
  await runCommand(app, '>Go to Code', 'Go to Code');
  await app.waitFor('document.querySelectorAll(".code-row").length >= 2');
  for (let run = 0; run < runs; ++run) {
    for (const { name, long, files } of diffs) {
      proxy.long = long;
      for (const layout of layouts) gaps[name][layout].push(await longestGaps(app, layout, files));
    }
  }
} finally {
  await app.stop();
  proxy.stop();
  fake.kill();
}

const phases = { opening: 'opening', drawing: 'drawing and marking' };
console.log(`Diff viewer, longest frame gap, ms, median of ${runs} runs: a diff of ${diffLines.length} lines (a 200 KB line changed`);
console.log(`in one character, 1,000-character lines, a long file) beside its floor, the commit's own diff of two short`);
console.log(`files; window ${windowSize.width} x ${windowSize.height}; the goal is no frame gap over ${goalMs} ms with the long lines`);
console.log(`  ${''.padEnd(10)}${Object.values(phases).map((phase) => phase.padStart(22)).join('')}`);
console.log(`  ${''.padEnd(10)}${Object.keys(phases).map(() => diffs.map(({ name }) => name.padStart(11)).join('')).join('')}`);
for (const layout of layouts) {
  const medians = Object.keys(phases).flatMap((phase) => diffs.map(({ name }) => median(gaps[name][layout].map((run) => run[phase]))));
  const runsOf = (phase) => gaps[diffs[0].name][layout].map((run) => run[phase].toFixed(0)).join(', ');
  const goals = Object.values(phases).map((name, at) => againstGoal(`${name}, ${layout}`, medians[at * diffs.length], goalMs, ' ms'));
  console.log(`  ${layout.padEnd(10)}${medians.map((gap) => cell(gap, 11)).join('')}   ${goals.join('; ')}   (runs of the long lines: ${runsOf('opening')}; ${runsOf('drawing')})`);
}
// The viewer draws its files once its opening motion has ended, whose frames the web view paints whole.
const shownAfter = layouts.flatMap((layout) => diffs.map(({ name }) => `${layout} ${name} ${median(gaps[name][layout].map((run) => run.shown)).toFixed(0)}`));
console.log(`  the frame that shows the first rows, ms after the click (median): ${shownAfter.join(', ')}`);
endWithGoals();
