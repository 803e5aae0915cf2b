// A desk that takes work requests from the fake backlog, with the fake companion playing its
// agents: the set-up of the test files and benchmarks that follow a run.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoGet, demoKey, openTicket, signInToDemo, startFakeCompanion, ticketWorkSection, useAppSession, useFakeBacklog } from './webdriver.mjs';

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

/** A page expression: the application is connected to TKH. */
export const tkhConnected = `(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`;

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
  await app.waitFor(tkhConnected);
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
    if (!appAway) await app.waitFor(`!(${tkhConnected})`);
    fake = await startDeskCompanion({ shop, tkhFolder }, fakeArgs);
    if (!appAway) await app.waitFor(tkhConnected, 30000);
  }

  /** The desk signed in with the fake companion playing its agents as `fakeArgs` say: the first
   * time by taking work for the ticket `taskId`, later by restarting the companion. */
  async function companionPlaying(fakeArgs, taskId) {
    if (fake) return restartCompanion(fakeArgs);
    await takeWorkFor(taskId, fakeArgs);
  }

  /** The work writes the fake backlog took, in order. */
  const workTaken = async () => (await fetch(new URL('/test/work', backlog.url))).json();

  /** The changes of tickets the fake backlog took, in order. */
  const ticketEdits = async () => (await fetch(new URL('/test/ticket-edits', backlog.url))).json();

  /** The requests ({method, params}) that reached the fake companion playing now, in order. */
  const companionRequests = async () => fake.requests();

  /** The sessions the store holds: work.json with the sessions saved in the journal beside it
   * played over it, each first in place of the first of its ticket; none before work.json is
   * written. A torn last line, or one that does not read, is passed over; the outbox's bookings are
   * left to the end of its flush, which has work.json take them in. */
  function storedSessions() {
    const file = app.dataFile('work.json');
    const journal = app.dataFile('work.journal');
    for (;;) {
      if (!existsSync(file)) return undefined;
      // Read while the same work.json stays in place: a rewrite takes the journal in and removes it.
      const written = statSync(file).ino;
      const lines = existsSync(journal) ? readFileSync(journal, 'utf8').split('\n').slice(0, -1) : [];
      const stored = JSON.parse(readFileSync(file, 'utf8'));
      if (!existsSync(file) || statSync(file).ino !== written) continue;
      const sessions = [...(stored.sessions ?? stored)];
      for (const line of lines) {
        const saved = savedIn(line);
        if (!saved) continue;
        const at = sessions.findIndex((s) => s.task_id === saved.task_id);
        if (at >= 0) sessions.splice(at, 1);
        sessions.unshift(saved);
      }
      return sessions;
    }
  }

  /** The session a line of the journal saved, if it is such a line. */
  function savedIn(line) {
    try {
      return JSON.parse(line).saved;
    } catch {
      return undefined;
    }
  }

  /** The stored session of the ticket `taskId`; none before work.json is written. */
  const storedSession = (taskId) => storedSessions()?.find((s) => s.task_id === taskId);

  /** The stored session of the ticket once `done` holds for it. */
  const storedOnce = (taskId, what, done) => until(async () => storedSession(taskId), (s) => !!s && done(s), what, Date.now() + 90000);

  /** The session once its run ended as `status`, with every write it owes written. */
  const endedAndWritten = (taskId, status, more = () => true) =>
    storedOnce(taskId, `the run ${status}, its writes written`, (s) => s.status === status && s.pending_writes.length === 0 && more(s));

  /** The session once it owes no run its turns any more. */
  const nothingOwed = (taskId) => storedOnce(taskId, 'no turns owed', (s) => s.turns_owed?.length === 0);

  /** The bodies of the ticket's comments that report a run done. */
  const outcomeComments = async (taskId) =>
    (await demoGet(api(`/api/tasks/${taskId}/comments/`))).map((c) => c.body).filter((body) => /^via TKH · .+\n\n\*\*Done\*\* ✓/.test(body));

  /** The status of the ticket's work record `record` on the service. */
  const recordStatus = async (taskId, record) => {
    const listed = await demoGet(api(`/api/work/?task=${taskId}`));
    return (listed.results ?? listed).find((r) => r.id === record)?.status;
  };

  /** The answer of the fake companion playing now to `method`, asked over a connection of the
   * test's own, so that it can be asked while the application is away. */
  const askCompanion = (method, params) => fake.ask(method, params);

  /** Runs `during` with the fake companion playing now gone away, as a TKH that quit while its
   * agents go on, once the application saw it go; it is back after it, and the application
   * connected to it again. */
  async function whileCompanionAway(during) {
    fake.away();
    try {
      await app.waitFor(`!(${tkhConnected})`);
      return await during();
    } finally {
      fake.back();
      await app.waitFor(tkhConnected, 30000);
    }
  }

  /** Runs `during` with the fake companion playing now hidden (whileCompanionHidden). */
  const whileHidden = (during) => whileCompanionHidden(tkhFolder, during);

  /** The session's conversation as the fake companion lists it. */
  const companionRow = async ({ window, conversation }) =>
    (await askCompanion('agent.conversations', { w: window })).conversations.find((c) => c.id === conversation);

  /** Lets the agent of the session's conversation go on from where --hold-at stopped it (or pass
   * its next hold), and sends the answer to its start that --new-answer-ms holds back. */
  const releaseAgent = ({ window, conversation }) => askCompanion('agent.release', { w: window, conversation });

  /** Asks the desk to work the ticket `{ id, key, title }` and cancels the run from its panel once
   * the agent's first note is seen and the run recorded; gives the session, cancelled with its
   * writes written. Played with --hold-at 2, the agent stands still after that note meanwhile. */
  async function cancelledAfterFirstNote(ticket) {
    await send('POST', `/api/tickets/${ticket.id}/work/requests/`, { desk: 'e2e desk', agent: '' });
    await storedOnce(ticket.id, 'the first note, with the run recorded', (s) => s.last_turn === 1 && s.server_conversation === s.conversation);
    await openTicket(app, ticket);
    await app.clickButton('Cancel', ticketWorkSection);
    return endedAndWritten(ticket.id, 'cancelled');
  }

  /** Types `text` into the open ticket's follow-up box and sends it, as its person would. */
  async function sendFollowUp(text) {
    const box = '.tpanel section[aria-label="Work"] .work-followup';
    // Typed again until the box takes it: the section may still be drawing the run.
    await until(
      async () => {
        await app.fill(`${box} textarea[aria-label="Follow-up for the agent"]`, text);
        return (await app.run(`return document.querySelector('${box} button')?.disabled;`)).value;
      },
      (disabled) => disabled === false,
      'the follow-up typed',
    );
    await app.clickButton('Send', ticketWorkSection);
  }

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
    companionPlaying,
    workTaken,
    ticketEdits,
    storedSession,
    storedOnce,
    endedAndWritten,
    nothingOwed,
    outcomeComments,
    recordStatus,
    companionRequests,
    askCompanion,
    companionRow,
    releaseAgent,
    cancelledAfterFirstNote,
    sendFollowUp,
    whileCompanionHidden: whileHidden,
    whileCompanionAway,
    turnPuts,
    assertRecordHolds,
    whileWorkFileRefused,
  };
}
