import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoGet, demoKey, signInToDemo, startFakeCompanion, useAppSession, useFakeBacklog } from './webdriver.mjs';

// A phone asks this desk to work a ticket; the fake companion plays an agent that ends with an
// outcome block. The whole road runs through the page's work provider and the native outbox.
const scratch = mkdtempSync(join(tmpdir(), 'brindle-e2e-runs-'));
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

async function until(read, done, what) {
  for (let tries = 0; tries < 150; tries++) {
    const value = await read();
    if (done(value)) return value;
    await new Promise((resolve) => setTimeout(resolve, 400));
  }
  assert.fail(`never: ${what}`);
}

const workTaken = async () => (await fetch(new URL('/test/work', backlog.url))).json();

test('a work request from the phone starts a run here, and its records reach the service in order', async () => {
  const ticket = await demoGet(api('/api/tickets/3/'));
  await send('PATCH', `/api/projects/${ticket.task_project_id}/`, { agent_workable: true });
  fake = await startFakeCompanion(tkhFolder, ['--project', shop, '--run', 'outcome', '--run-ms', '1500']);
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

  const request = await send('POST', '/api/tickets/3/work/requests/', { desk: 'e2e desk', agent: '' });
  const taken = await until(workTaken, (log) => log.some((w) => w.body.status === 'done'), 'the run recorded done');
  assert.deepEqual(
    taken.map((w) => [w.method, w.path.replace(/^.*\/api\//, '/api/')]),
    [
      ['POST', '/api/tickets/3/work/'],
      ['POST', '/api/tasks/3/comments/'],
      ['PATCH', '/api/work/1/'],
    ],
  );
  assert.equal(taken[0].body.request, request.id);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to /);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });

  const moved = await demoGet(api('/api/tickets/3/'));
  assert.equal(moved.stage_category, 'done');
  const told = await demoGet(api(`/api/tickets/3/work/requests/${request.id}/`));
  assert.deepEqual(told.states.map((s) => s.state), ['seen', 'started']);

  const stored = JSON.parse(readFileSync(app.dataFile('work.json'), 'utf8'));
  const session = (stored.sessions ?? stored).find((s) => s.task_id === 3);
  assert.equal(session.status, 'done');
  assert.equal(session.request, request.id);
  await app.waitFor(`document.body.textContent.includes('HBR-3')`);
});
