import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { startFakeCompanion, useAppSession } from './webdriver.mjs';

// TKH's data folder follows APPDATA; the fake writes its hook.json there.
const appdata = mkdtempSync(join(tmpdir(), 'brindle-e2e-appdata-'));
const tkhFolder = join(appdata, 'com.tinkerhaw.desktop');
const app = useAppSession({ env: { APPDATA: appdata } });
let fake;
after(async () => {
  await fake?.stop();
  rmSync(appdata, { recursive: true, force: true });
});

test('tkh_status answers the status with its members in order while TKH is not running', async () => {
  // The keys are read in the page: the driver's answer does not keep their order.
  const { value: keys } = await app.run("return Object.keys(await window.__BRINDLE_IPC__.invoke('tkh_status', {}));");
  assert.deepEqual(keys, ['status', 'tkh_path', 'hook_file', 'protocol', 'features', 'client', 'error']);
  const { value } = await app.invoke('tkh_status');
  assert.deepEqual(value, {
    status: 'not-found',
    tkh_path: null,
    hook_file: join(tkhFolder, 'hook.json'),
    protocol: null,
    features: [],
    client: null,
    error: null,
  });
});

test('once TKH runs the page hears the status move to connected and an event TKH sends', async () => {
  await app.run(`
    const ipc = window.__BRINDLE_IPC__;
    window.__tkhSeen = { statuses: [], events: [] };
    for (const [event, list] of [['tkh:status', 'statuses'], ['tkh:event', 'events']]) {
      const handler = ipc.transformCallback((e) => window.__tkhSeen[list].push(e.payload));
      await ipc.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    }`);
  fake = await startFakeCompanion(tkhFolder, ['--event', 'run.changed', '{"ticket":"ACME-7","status":"running"}']);
  await app.waitFor(`window.__tkhSeen.events.length > 0 && window.__tkhSeen.statuses.at(-1)?.status === 'connected'`);
  const { value: seen } = await app.run('return window.__tkhSeen;');
  const words = seen.statuses.map((s) => s.status);
  assert.deepEqual(words.slice(-2), ['connecting', 'connected']);
  assert.equal(seen.statuses.at(-1).client, 'Fake TKH');
  assert.deepEqual(seen.events, [{ method: 'run.changed', payload: { ticket: 'ACME-7', status: 'running' } }]);

  const { value: status } = await app.invoke('tkh_status');
  assert.deepEqual(status, {
    status: 'connected',
    tkh_path: null,
    hook_file: join(tkhFolder, 'hook.json'),
    protocol: 1,
    features: ['events'],
    client: 'Fake TKH',
    error: null,
  });
});
