import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();

async function tellFake(path, body) {
  const answer = await fetch(new URL(path, backlog.url), { method: 'POST', body: JSON.stringify(body) });
  assert.equal(answer.status, 200);
}

async function workTaken() {
  return (await fetch(new URL('/test/work', backlog.url))).json();
}

// Keeps every payload of the events in window.__seen[event].
async function listen(...events) {
  await app.run(`
    const ipc = window.__BRINDLE_IPC__;
    window.__seen = window.__seen ?? {};
    for (const event of args[0]) {
      window.__seen[event] = [];
      const handler = ipc.transformCallback((e) => window.__seen[event].push(e.payload));
      await ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    }`, events);
}

test('signed in to the fake backlog with its key', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', {
    settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url, desk_label: 'e2e desk' },
  });
  const { error } = await app.invoke('auth_use_key', { key: 'vrel_fake_personal_key_0001' });
  assert.equal(error, undefined);
  await listen('work:changed', 'desk:changed');
});

test('a queued work record and its status change reach the service, the status naming the record', async () => {
  const { value: saved } = await app.invoke('work_save', { session: { task_id: 3, key: 'HBR-3', status: 'starting', conversation: 'conv-e2e' } });
  assert.equal(saved[0].task_id, 3);
  assert.deepEqual(saved[0].pending_writes, []);

  await tellFake('/test/fail-next', { answer: 503, times: 1 });
  const { value: first } = await app.invoke('work_queue', {
    taskId: 3,
    write: {
      method: 'POST',
      path: '/api/tickets/3/work/',
      body: { conversation: 'conv-e2e', desk: 'e2e desk', agent: 'veldra' },
      label: 'work record',
      record: 'conv-e2e',
    },
  });
  // The reply tells what the flush that followed did: the service could not take the write yet.
  assert.deepEqual(first, { sent: 0, waiting: 1, dropped: 0, owed: 1 });
  await app.waitFor('window.__seen["work:changed"].some((list) => list[0]?.pending_writes[0]?.attempts === 1)');
  const { value: second } = await app.invoke('work_queue', {
    taskId: 3,
    write: { method: 'PATCH', path: '/api/work/{session}/', body: { status: 'running' }, label: 'work status', record: 'conv-e2e' },
  });
  assert.deepEqual(second, { sent: 0, waiting: 0, dropped: 0, owed: 2 });
  // Its flush finds nothing due: the work record waits for its retry, holding the status back.
  await app.waitFor('window.__seen["work:changed"].length >= 3');
  const { value: listed } = await app.invoke('work_list');
  assert.equal(listed[0].pending_writes[0].attempts, 1);
  assert.match(listed[0].pending_writes[0].last_error, /^work record was not written: Brindlewick said 503/);
  assert.equal((await workTaken()).length, 0);

  // Nothing is due for ten seconds; a flush now sends nothing and still tells the page.
  const { value: early } = await app.invoke('work_flush');
  assert.deepEqual(early, { sent: 0, waiting: 0, dropped: 0, owed: 2 });
  await app.waitFor('window.__seen["work:changed"].length >= 4');
});

test('work_flush sends the writes once they are due', async () => {
  await new Promise((resolve) => setTimeout(resolve, 10_500));
  // The work loop's own pass may have sent them a moment before.
  const { value: counts } = await app.invoke('work_flush');
  assert.equal(counts.owed, 0);
  assert.equal(counts.waiting + counts.dropped, 0);
  const taken = await workTaken();
  assert.deepEqual(taken.map((w) => [w.method, w.path]), [
    ['POST', '/app/api/tickets/3/work/'],
    ['PATCH', '/app/api/work/1/'],
  ]);
  const { value: listed } = await app.invoke('work_list');
  assert.equal(listed[0].server_id, 1);
  assert.equal(listed[0].server_conversation, 'conv-e2e');
  await app.waitFor('window.__seen["work:changed"].at(-1)?.[0]?.server_id === 1');
});

test('announcing the desk tells the page of its new status', async () => {
  const { value: status } = await app.invoke('desk_announce');
  assert.equal(status.name, 'e2e desk');
  assert.equal(status.signed_in, true);
  assert.equal(status.error, null);
  await app.waitFor(`window.__seen["desk:changed"].some((s) => s.last_ok === ${status.last_ok})`);
  const { value: idle } = await app.invoke('idle_status');
  assert.equal(idle.method, 'x11');
  assert.equal(typeof idle.seconds, 'number');
});
