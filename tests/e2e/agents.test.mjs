import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startFakeCompanion, useAppSession } from './webdriver.mjs';

// The fake companion knows one project and plays an agent that works a moment and then answers
// with an outcome block; the application's bridge carries the requests and the events.
const scratch = mkdtempSync(join(tmpdir(), 'brindle-e2e-agents-'));
const tkhFolder = join(scratch, 'appdata', 'com.tinkerhaw.desktop');
const project = join(scratch, 'acme');
mkdirSync(project);
const app = useAppSession({ env: { APPDATA: join(scratch, 'appdata') } });
let fake;
after(async () => {
  await fake?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

const request = async (method, params) => {
  const { value, error } = await app.invoke('tkh_request', { method, params, timeoutMs: 5000 });
  assert.equal(error, undefined, `${method}: ${JSON.stringify(error)}`);
  return value;
};

test('an agent started through the bridge runs, reports its turn and ends with an outcome block', async () => {
  await app.run(`
    const ipc = window.__BRINDLE_IPC__;
    window.__tkhEvents = [];
    const handler = ipc.transformCallback((e) => window.__tkhEvents.push(e.payload));
    await ipc.invoke('plugin:event|listen', { event: 'tkh:event', target: { kind: 'Any' }, handler });`);
  fake = await startFakeCompanion(tkhFolder, ['--project', project, '--run', 'outcome', '--run-ms', '200']);
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`);

  const { projects } = await request('projects.list', {});
  assert.deepEqual(projects, [{ handle: 'p1', path: project, name: 'acme', window: null }]);
  const { window } = await request('projects.open', { project: 'p1', where: 'new' });
  const started = await request('agent.new', { w: window, agentId: 'veldra', prompt: 'Work ACME-7', key: 'brindle-7-1' });
  assert.equal(started.status, 'starting');

  await app.waitFor(`window.__tkhEvents.some((e) => e.method === 'agent.status' && e.payload.conversation.status === 'idle')`);
  const { value: events } = await app.run('return window.__tkhEvents;');
  assert.deepEqual(
    events.map((e) => [e.method, e.payload.conversation?.status ?? e.payload.conversation]),
    [
      ['agent.status', 'busy'],
      ['agent.turn', started.conversation],
      ['agent.status', 'idle'],
    ],
  );
  const { turns } = await request('agent.open', { w: window, conversation: started.conversation });
  assert.equal(turns[0].blocks[0].text, 'Work ACME-7');
  assert.match(turns[1].blocks[0].text, /```brindle-outcome\n\{"status": "done"/);
  assert.equal(turns[1].stopReason, 'end_turn');
});
