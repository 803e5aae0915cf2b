import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchableTkh, useAppSession } from './webdriver.mjs';

// The fake companion's program waits in TKH's usual place; started with --workspace it writes
// hook.json into TKH's data folder and serves.
const { scratch, tkhFolder, env } = launchableTkh('launch');
const workspace = join(scratch, 'my work');
mkdirSync(workspace);

const app = useAppSession({ env });

test('tkh_launch starts TKH on the folder, connects, and a request goes there and back', async () => {
  await app.run(`
    const ipc = window.__BRINDLE_IPC__;
    window.__tkhStatuses = [];
    const handler = ipc.transformCallback((e) => window.__tkhStatuses.push(e.payload.status));
    await ipc.invoke('plugin:event|listen', { event: 'tkh:status', target: { kind: 'Any' }, handler });`);
  const { value: launched, error } = await app.invoke('tkh_launch', { folder: workspace });
  assert.equal(error, undefined);
  assert.equal(launched.status, 'connected');
  assert.equal(launched.client, 'Fake TKH');
  assert.equal(readFileSync(join(tkhFolder, 'workspaces.txt'), 'utf8'), `${workspace}\n`);
  await app.waitFor(`window.__tkhStatuses.includes('connected')`);

  const { value: status } = await app.invoke('tkh_status');
  assert.equal(status.status, 'connected');
  const { value: echoed } = await app.invoke('tkh_request', {
    method: 'agent.prompt',
    params: { fake: 'echo', text: 'hello there' },
    timeoutMs: 5000,
  });
  assert.deepEqual(echoed, { fake: 'echo', text: 'hello there' });
  const { error: refused } = await app.invoke('tkh_request', { method: 'agent.delete' });
  assert.deepEqual(refused, { kind: 'refused', message: 'this app does not call agent.delete over the TKH hook' });
});

test('folder_checkouts lists the checkouts two levels down and folder_remote reads a remote', async () => {
  const tree = join(scratch, 'tree');
  for (const folder of ['a/.git', 'B', 'B/x/.git', 'node_modules/y/.git', '.hidden/z/.git', 'c/d/e/.git']) {
    mkdirSync(join(tree, folder), { recursive: true });
  }
  writeFileSync(join(tree, 'B', '.git'), 'gitdir: ../a/.git\n');
  writeFileSync(join(tree, 'a', '.git', 'config'), '[remote "origin"]\n\turl = git@git.fenwharf.cloud:Acme/App.git\n');

  const { value: checkouts } = await app.invoke('folder_checkouts', { path: ` ${tree} ` });
  assert.deepEqual(checkouts, [join(tree, 'B'), join(tree, 'B', 'x'), join(tree, 'a')]);
  const { value: remote } = await app.invoke('folder_remote', { path: join(tree, 'B') });
  assert.deepEqual(remote, {
    is_git: true,
    url: 'git@git.fenwharf.cloud:Acme/App.git',
    normalized: 'git.fenwharf.cloud/acme/app',
  });
  const { error } = await app.invoke('folder_checkouts', { path: join(tree, 'missing') });
  assert.equal(error, `${join(tree, 'missing')} is not a folder`);
});
