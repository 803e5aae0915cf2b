// A desk that takes work requests from the fake backlog, with the fake companion playing its
// agents: the set-up of the test files and benchmarks that follow a run.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoGet, demoKey, signInToDemo, startFakeCompanion, useAppSession, useFakeBacklog } from './webdriver.mjs';

/** HBR-9 of the demo organisation, in the project "Mobile app", which a desk can be asked to work. */
export const smallScreensTicket = { id: 9, key: 'HBR-9', title: 'Login page broken on small screens' };

/** Reads until `done` holds, or fails naming `what` once `deadline` (Unix milliseconds) has passed. */
export async function until(read, done, what, deadline = Date.now() + 60000) {
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() > deadline) assert.fail(`never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
}

/** A scratch folder with the folder `shop` to work in, and where the fake companion writes its
 * hook.json when the application is started with `env`. */
export function deskScratch(name) {
  const scratch = mkdtempSync(join(tmpdir(), `brindle-${name}-`));
  const shop = join(scratch, 'shop');
  mkdirSync(shop);
  const appdata = join(scratch, 'appdata');
  return { scratch, shop, tkhFolder: join(appdata, 'com.tinkerhaw.desktop'), env: { APPDATA: appdata } };
}

/** A desk of the signed-in person as the service lists it: online, taking requests, with one
 * folder `/home/me/src/<folder>` that works project 1. */
export function ownDesk(id, name, folder) {
  return {
    id,
    name,
    mine: true,
    accepts_requests: true,
    online: true,
    last_seen: new Date().toISOString(),
    folders: [{ name: folder, path: `/home/me/src/${folder}`, remote: '', projects: [1] }],
  };
}

/** Sends `body` to the fake backlog at `baseUrl` (…/app) with the demo key; gives its answer. */
export async function sendToBacklog(baseUrl, method, path, body) {
  const answer = await fetch(`${baseUrl.replace(/\/$/, '')}${path}`, {
    method,
    headers: { Authorization: `Bearer ${demoKey}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.ok(answer.status < 300, `${method} ${path} answered ${answer.status}`);
  return answer.json();
}

/** Runs `during` with the hook.json of the fake companion in `tkhFolder` moved away, as while TKH
 * is not running: the companion and its conversations go on, but the application finds no TKH
 * until after it. */
export async function whileCompanionHidden(tkhFolder, during) {
  const hook = join(tkhFolder, 'hook.json');
  renameSync(hook, `${hook}.hidden`);
  try {
    return await during();
  } finally {
    renameSync(`${hook}.hidden`, hook);
  }
}

/** The fake companion for the desk, knowing `shop` as a project and printing its requests. */
const startDeskCompanion = ({ shop, tkhFolder }, fakeArgs) =>
  startFakeCompanion(tkhFolder, ['--project', shop, '--print-requests', ...fakeArgs]);

/** Makes the ticket's project workable on the fake backlog, starts the fake companion with
 * `fakeArgs` (printing its requests) and signs the application's desk in, taking work requests
 * and working the project in `shop`; gives the ticket and the companion. */
export async function openDesk(app, { backlogUrl, shop, tkhFolder }, ticketId, fakeArgs) {
  const ticket = await demoGet(`${backlogUrl.replace(/\/$/, '')}/api/tickets/${ticketId}/`);
  await sendToBacklog(backlogUrl, 'PATCH', `/api/projects/${ticket.task_project_id}/`, { agent_workable: true });
  const fake = await startDeskCompanion({ shop, tkhFolder }, fakeArgs);
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', {
    settings: {
      ...settings,
      desk_label: 'e2e desk',
      accept_work_requests: true,
      codebases: { [`acme/${ticket.task_project_id}`]: [shop] },
    },
  });
  await signInToDemo(app, backlogUrl);
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`);
  return { ticket, fake };
}

/** The application and the fake backlog for the whole test file, in a scratch folder. */
export function useWorkDesk(name) {
  const { scratch, shop, tkhFolder, env } = deskScratch(`e2e-${name}`);
  const app = useAppSession({ env });
  const backlog = useFakeBacklog();
  let fake;
  after(async () => {
    await fake?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  const api = (path) => `${backlog.url.replace(/\/$/, '')}${path}`;
  const send = (method, path, body) => sendToBacklog(backlog.url, method, path, body);

  /** Makes the ticket's project workable here, starts the fake companion with `fakeArgs` and
   * signs the desk in, taking work requests; gives the ticket. */
  async function takeWorkFor(ticketId, fakeArgs) {
    let ticket;
    ({ ticket, fake } = await openDesk(app, { backlogUrl: backlog.url, shop, tkhFolder }, ticketId, fakeArgs));
    return ticket;
  }

  /** Starts the fake companion afresh with `fakeArgs`, as TKH restarted would be, with none of
   * the old one's windows and conversations; a running application saw the old one go and
   * connected to the new one when it resolves. */
  async function restartCompanion(fakeArgs, { appAway = false } = {}) {
    await fake.stop();
    if (!appAway) await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status !== 'connected'`);
    fake = await startDeskCompanion({ shop, tkhFolder }, fakeArgs);
    if (!appAway) await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`, 30000);
  }

  /** The work writes the fake backlog took, in order. */
  const workTaken = async () => (await fetch(new URL('/test/work', backlog.url))).json();

  /** The changes of tickets the fake backlog took, in order. */
  const ticketEdits = async () => (await fetch(new URL('/test/ticket-edits', backlog.url))).json();

  /** The requests ({method, params}) that reached the fake companion playing now, in order. */
  const companionRequests = async () => fake.requests();

  /** The stored session of the ticket `taskId`; none before work.json is written. */
  function storedSession(taskId) {
    const file = app.dataFile('work.json');
    if (!existsSync(file)) return undefined;
    const stored = JSON.parse(readFileSync(file, 'utf8'));
    return (stored.sessions ?? stored).find((s) => s.task_id === taskId);
  }

  /** The answer of the fake companion playing now to `method`, asked over a connection of the
   * test's own, so that it can be asked while the application is away. */
  const askCompanion = (method, params) => fake.ask(method, params);

  /** Runs `during` with the fake companion playing now hidden (whileCompanionHidden). */
  const whileHidden = (during) => whileCompanionHidden(tkhFolder, during);

  /** The turn PUTs the fake backlog answered, in order: [{path, status}]. */
  const turnPuts = async () => (await fetch(new URL('/test/turn-puts', backlog.url))).json();

  /** Asserts that the work record `record` comes to hold `texts` as its turns 0 on, each final (a
   * null text: any), none of them sent to it twice; gives its turns. */
  async function assertRecordHolds(record, texts) {
    const kept = await until(
      () => demoGet(api(`/api/work/${record}/turns/`)),
      (turns) => turns.filter((t) => t.final).length >= texts.length,
      `${texts.length} final turns on record ${record}`,
      Date.now() + 90000,
    );
    assert.deepEqual(
      kept.map((t) => [t.index, t.final, t.text]),
      texts.map((text, index) => [index, true, text ?? kept[index]?.text]),
    );
    const refused = (await turnPuts()).filter((put) => put.path.includes(`/work/${record}/turns/`) && put.status === 409);
    assert.deepEqual(refused, [], 'a turn the record held was sent again');
    return kept;
  }

  /** Runs `during` with a folder in the place of work.json, which no write can replace whoever
   * runs the tests, and puts the file back after it. */
  async function whileWorkFileRefused(during) {
    const file = app.dataFile('work.json');
    renameSync(file, `${file}.kept`);
    mkdirSync(file);
    try {
      return await during();
    } finally {
      rmdirSync(file);
      renameSync(`${file}.kept`, file);
    }
  }

  return {
    app,
    backlog,
    api,
    send,
    takeWorkFor,
    restartCompanion,
    workTaken,
    ticketEdits,
    storedSession,
    companionRequests,
    askCompanion,
    whileCompanionHidden: whileHidden,
    turnPuts,
    assertRecordHolds,
    whileWorkFileRefused,
  };
}
