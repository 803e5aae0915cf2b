// What one connection to TKH costs the page when many runs have ended: 200 ended work sessions,
// ten in each of 20 folders that TKH has open in a window, each recorded on the service with a
// conversation of its own (the brief, two working notes and the outcome); three of them the person
// took up again in TKH while the application was closed (their turn written after the run ended,
// the agent's notes and a new outcome). Driven through WebKitWebDriver against
// brindle-fake-backlog and brindle-fake-tkh. The application starts with TKH away; once the page
// has settled, TKH comes back, and the connection is measured from its first request until its
// last once the three taken-up sessions are done again in work.json with nothing left to write
// (TKH then hearing nothing for 5 s more): the requests the page made, the wall time, and the
// processor time of the application and of its web process, read from /proc. The goal is at most
// two reads of each taken-up conversation.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { AppSession, signInToDemo, startFake, startFakeCompanion } from '../tests/e2e/webdriver.mjs';
import { sendToBacklog, until, whileCompanionHidden } from '../tests/e2e/workDesk.mjs';
import { sleep } from './pageTiming.mjs';

const folders = 20;
const runsPerFolder = 10;
// Where in its folder a run failed or was cancelled; the others were done.
const endings = { 7: 'failed', 8: 'cancelled' };
// The runs taken up again, as [folder, place in the folder]: one done, one failed, one cancelled.
const takenUpRuns = [
  [2, 0],
  [9, 7],
  [16, 8],
];
// The brief, two working notes and the outcome; TKH holds those four turns whatever the run's
// status, so only the taken-up conversations hold turns past the run's last.
const runArgs = ['--run', 'outcome', '--turns', '3'];
const runTurns = 4;
// The person's turn, two notes and the new outcome.
const takenUpTurns = runTurns + 4;
// The project "Mobile app" of the demo organisation.
const projectId = 1;
const deskLabel = 'bench desk';
// Time for the page's first reads after the sign-in; should they last longer, they only add to
// the figures.
const settleMs = 3000;
// Catches requests that trail the taken-up runs' finish; the connection's end is that finish.
const quietMs = 5000;
const pollMs = 100;
const connectionLimitMs = 600_000;
const goal = 2;
const counted = ['agent.open', 'agent.conversations', 'agent.closedList', 'agent.export', 'projects.list'];

/** The scratch folder: the 20 folders TKH knows as projects, and TKH's data folder. */
function scratchFolders() {
  const scratch = mkdtempSync(join(tmpdir(), 'brindle-bench-tkh-connection-'));
  const paths = Array.from({ length: folders }, (_, i) => join(scratch, `folder-${i + 1}`));
  for (const path of paths) mkdirSync(path);
  const appdata = join(scratch, 'appdata');
  return { scratch, paths, tkhFolder: join(appdata, 'com.tinkerhaw.desktop'), env: { APPDATA: appdata } };
}

/** Opens a window on each folder in TKH; gives the window ids, in the folders' order. */
async function openWindows(companion, paths) {
  const { projects } = await companion.ask('projects.list');
  const windows = [];
  for (const path of paths) {
    const { window } = await companion.ask('projects.open', { project: projects.find((p) => p.path === path).handle });
    windows.push(window);
  }
  return windows;
}

/** Waits until each conversation is idle in TKH with `turns` turns. */
async function allIdle(companion, runs, turns) {
  const idle = async () => {
    const rows = new Map();
    for (const w of new Set(runs.map((run) => run.window))) {
      for (const row of (await companion.ask('agent.conversations', { w })).conversations) rows.set(row.id, row);
    }
    return runs.every((run) => rows.get(run.conversation)?.status === 'idle' && rows.get(run.conversation).turns === turns);
  };
  await until(idle, Boolean, `${runs.length} conversations idle with ${turns} turns`, Date.now() + 120_000);
}

/** A ticket of its own for each run, its conversation in TKH, and where it ran. */
async function startRuns(backlogUrl, companion, paths, windows) {
  const runs = [];
  for (const [folder, path] of paths.entries()) {
    for (let place = 0; place < runsPerFolder; ++place) {
      const title = `Ended run ${place + 1} of folder ${folder + 1}`;
      const ticket = await sendToBacklog(backlogUrl, 'POST', '/api/tickets/', { title, project: projectId });
      const window = windows[folder];
      const { conversation } = await companion.ask('agent.new', { w: window, agent: 'veldra', prompt: `Work ${ticket.key}: ${title}` });
      runs.push({ ticket, conversation, window, path, status: endings[place] ?? 'done', folder, place });
    }
  }
  await allIdle(companion, runs, runTurns);
  return runs;
}

/** The turn as its work record keeps it once the run sent it. */
function recordedTurn(turn, index) {
  const body = { role: turn.role, text: turn.blocks[0].text, final: true };
  if (index === 0) body.source = 'brief';
  if (turn.stopReason) body.stop_reason = turn.stopReason;
  return body;
}

/** The run's work record on the service, ended as the run did and holding each of its turns. */
async function recordRun(backlogUrl, companion, run) {
  const record = await sendToBacklog(backlogUrl, 'POST', `/api/tickets/${run.ticket.id}/work/`, {
    conversation: run.conversation,
    desk: deskLabel,
    agent: 'veldra',
  });
  await sendToBacklog(backlogUrl, 'PATCH', `/api/work/${record.id}/`, { status: run.status, summary: run.status === 'done' ? 'Login works again.' : null });
  const { turns } = await companion.ask('agent.open', { w: run.window, conversation: run.conversation });
  for (const [index, turn] of turns.entries()) {
    await sendToBacklog(backlogUrl, 'PUT', `/api/work/${record.id}/turns/${index}/`, recordedTurn(turn, index));
  }
  return record.id;
}

/** The ended session of the run as work.json keeps it. */
function endedSession(run, record, startedAt, endedAt) {
  return {
    task_id: run.ticket.id,
    key: run.ticket.key,
    title: run.ticket.title,
    project_id: projectId,
    conversation: run.conversation,
    window: run.window,
    window_path: run.path,
    agent: 'veldra',
    agent_name: 'Veldra',
    desk: deskLabel,
    status: run.status,
    started_at: startedAt,
    last_event_at: endedAt,
    ended_at: endedAt,
    summary: run.status === 'done' ? 'Login works again.' : null,
    error: run.status === 'failed' ? 'The agent crashed.' : null,
    preview: 'The login works again.',
    last_turn: runTurns - 1,
    moved_to: null,
    proposals: 0,
    pending_writes: [],
    idem_key: `brindle-${run.ticket.id}-${startedAt.replace(/\D/g, '').slice(0, 14)}`,
    server_id: record,
    server_conversation: run.conversation,
    record_error: null,
    reliance: null,
    model: '',
    effort: '',
    run_note: '',
    trigger: '',
    turns_owed: [],
  };
}

const isTakenUp = (run) => takenUpRuns.some(([folder, place]) => run.folder === folder && run.place === place);

/** The person types in each taken-up conversation in TKH, after its run ended; its agent answers
 * with notes and a new outcome. */
async function takeUpInTkh(companion, runs) {
  for (const run of runs) {
    await companion.ask('agent.prompt', { w: run.window, conversation: run.conversation, text: 'Also handle receipts.' });
  }
  await allIdle(companion, runs, takenUpTurns);
}

/** Whether each taken-up session is done again in work.json, caught up to its new last turn,
 * with no write and no turn left to send. */
function takenUpSettled(workFile, runs) {
  const sessions = JSON.parse(readFileSync(workFile, 'utf8')).sessions;
  return runs.every((run) => {
    const s = sessions.find((session) => session.task_id === run.ticket.id);
    return s?.status === 'done' && s.last_turn === takenUpTurns - 1 && s.pending_writes.length === 0 && s.turns_owed.length === 0;
  });
}

/** The application on the fake backlog with the sessions in its work.json, signed in with TKH
 * away, its page settled. */
async function startApplication(env, backlogUrl, paths, sessions) {
  const app = await AppSession.start({ env, dataFiles: { 'work.json': JSON.stringify({ sessions }, null, 2) } });
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, desk_label: deskLabel, codebases: { [`acme/${projectId}`]: paths } } });
  await signInToDemo(app, backlogUrl);
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'not-found'`, 30000);
  await sleep(settleMs);
  return app;
}

/**
 * Watches the connection that starts once TKH is back, from the last look before its first
 * request until the later of the taken-up sessions settling and its last request. It only reads
 * what TKH heard (from `since` on), work.json and /proc, so that watching adds no work to the page.
 */
async function measureConnection(app, companion, since, takenUp) {
  const look = () => ({
    at: performance.now(),
    heard: companion.requests().length,
    settled: takenUpSettled(app.dataFile('work.json'), takenUp),
    cpu: app.cpuSeconds(),
  });
  const limit = performance.now() + connectionLimitMs;
  let start = look();
  let lastRequest;
  let settled;
  for (;;) {
    await sleep(pollMs);
    const now = look();
    if (now.heard === since) start = now;
    // The first look that saw the requests heard so far.
    else if (now.heard !== (lastRequest ?? start).heard) lastRequest = now;
    if (!settled && now.settled) settled = now;
    if (settled && lastRequest && now.at - lastRequest.at >= quietMs) {
      const end = settled.at > lastRequest.at ? settled : lastRequest;
      const spent = (name) => (end.cpu[name] ?? 0) - (start.cpu[name] ?? 0);
      return { seconds: (end.at - start.at) / 1000, web: spent('WebKitWebProces'), application: spent('brindle-e2e') };
    }
    if (now.at > limit) throw new Error(`the taken-up runs were not done ${connectionLimitMs / 1000} s after TKH came back`);
  }
}

/** How many of each request TKH heard, and how many times each conversation was read whole. */
function countRequests(requests) {
  const methods = new Map();
  const reads = new Map();
  for (const { method, params } of requests) {
    methods.set(method, (methods.get(method) ?? 0) + 1);
    if (method === 'agent.open') reads.set(params.conversation, (reads.get(params.conversation) ?? 0) + 1);
  }
  return { methods, reads };
}

async function measure() {
  const { scratch, paths, tkhFolder, env } = scratchFolders();
  const { fake: backlog, firstLine: backlogUrl } = await startFake('brindle-fake-backlog');
  const companion = await startFakeCompanion(tkhFolder, [...paths.flatMap((path) => ['--project', path]), '--print-requests', ...runArgs]);
  let app;
  try {
    const windows = await openWindows(companion, paths);
    const startedAt = new Date().toISOString();
    const runs = await startRuns(backlogUrl, companion, paths, windows);
    const endedAt = new Date().toISOString();
    const sessions = [];
    for (const run of runs) sessions.push(endedSession(run, await recordRun(backlogUrl, companion, run), startedAt, endedAt));
    const takenUp = runs.filter(isTakenUp);
    await takeUpInTkh(companion, takenUp);
    app = await whileCompanionHidden(tkhFolder, () => startApplication(env, backlogUrl, paths, sessions));
    const since = companion.requests().length;
    const cost = await measureConnection(app, companion, since, takenUp);
    const { methods, reads } = countRequests(companion.requests().slice(since));
    return { cost, methods, takenUpReads: takenUp.map((run) => reads.get(run.conversation) ?? 0) };
  } finally {
    await app?.stop();
    await companion.stop();
    backlog.kill();
    rmSync(scratch, { recursive: true, force: true });
  }
}

const { cost, methods, takenUpReads } = await measure();
const mostReads = Math.max(...takenUpReads);
const others = [...methods].filter(([method]) => !counted.includes(method));
const rows = [
  ...counted.map((method) => [`${method} requests`, String(methods.get(method) ?? 0)]),
  ['agent.open of each taken-up conversation', takenUpReads.join(', ')],
  ['other requests', others.map(([method, n]) => `${method} ${n}`).join(', ') || 'none'],
  ['wall time, s', cost.seconds.toFixed(1)],
  ['web process, processor s', cost.web.toFixed(2)],
  ['application, processor s', cost.application.toFixed(2)],
];
console.log(
  `One connection to TKH with ${folders * runsPerFolder} ended runs in ${folders} folders, ${takenUpRuns.length} of them taken up again in TKH,`,
);
console.log(`from its first request until its last, once the taken-up runs were done again (TKH then hearing nothing for ${quietMs / 1000} s)`);
const width = Math.max(...rows.map(([row]) => row.length));
for (const [row, value] of rows) console.log(`  ${row.padEnd(width)} ${value}`);
const verdict = mostReads <= goal ? 'within the goal' : 'over the goal';
console.log(`  a taken-up conversation read whole at most ${mostReads} times; the goal is at most ${goal}: ${verdict}`);
// Fails `make bench`, so that a connection reading taken-up conversations again is not missed.
if (mostReads > goal) process.exitCode = 1;
