// A desk that takes work requests from the fake backlog, with the fake companion playing its
// agents: the set-up of the test files that follow a run from the phone's request.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoGet, demoKey, signInToDemo, startFakeCompanion, useAppSession, useFakeBacklog } from './webdriver.mjs';

/** Reads until `done` holds, or fails naming `what`. */
export async function until(read, done, what) {
  for (let tries = 0; tries < 150; tries++) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  assert.fail(`never: ${what}`);
}

/** The application and the fake backlog for the whole test file, in a scratch folder. */
export function useWorkDesk(name) {
  const scratch = mkdtempSync(join(tmpdir(), `brindle-e2e-${name}-`));
  const shop = join(scratch, 'shop');
  mkdirSync(shop);
  const tkhFolder = join(scratch, 'appdata', 'com.tinkerhaw.desktop');
  const app = useAppSession({ env: { APPDATA: join(scratch, 'appdata') } });
  const backlog = useFakeBacklog();
  let fake;
  after(async () => {
    await fake?.stop();
    rmSync(scratch, { recursive: true, force: true });
  });

  const api = (path) => `${backlog.url.replace(/\/$/, '')}${path}`;

  async function send(method, path, body) {
    const answer = await fetch(api(path), {
      method,
      headers: { Authorization: `Bearer ${demoKey}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    assert.ok(answer.status < 300, `${method} ${path} answered ${answer.status}`);
    return answer.json();
  }

  /** Makes the ticket's project workable here, starts the fake companion with `fakeArgs` and
   * signs the desk in, taking work requests; gives the ticket. */
  async function takeWorkFor(ticketId, fakeArgs) {
    const ticket = await demoGet(api(`/api/tickets/${ticketId}/`));
    await send('PATCH', `/api/projects/${ticket.task_project_id}/`, { agent_workable: true });
    fake = await startFakeCompanion(tkhFolder, ['--project', shop, ...fakeArgs]);
    const { value: settings } = await app.invoke('settings_get');
    await app.invoke('settings_set', {
      settings: {
        ...settings,
        desk_label: 'e2e desk',
        accept_work_requests: true,
        codebases: { [`acme/${ticket.task_project_id}`]: [shop] },
      },
    });
    await signInToDemo(app, backlog.url);
    await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`);
    return ticket;
  }

  /** Starts the fake companion afresh with `fakeArgs`, once the application saw the old one go. */
  async function restartCompanion(fakeArgs) {
    await fake.stop();
    await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status !== 'connected'`);
    fake = await startFakeCompanion(tkhFolder, ['--project', shop, ...fakeArgs]);
    await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`, 30000);
  }

  /** The work writes the fake backlog took, in order. */
  const workTaken = async () => (await fetch(new URL('/test/work', backlog.url))).json();

  return { app, backlog, api, send, takeWorkFor, restartCompanion, workTaken };
}
