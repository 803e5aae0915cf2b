import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { signInToDemo, startFakeCompanion, useAppSession, useFakeBacklog } from './webdriver.mjs';

// TKH's data folder follows APPDATA; the fake writes its hook.json there.
const appdata = mkdtempSync(join(tmpdir(), 'brindle-e2e-gone-'));
const tkhFolder = join(appdata, 'com.tinkerhaw.desktop');
const app = useAppSession({ env: { APPDATA: appdata } });
const backlog = useFakeBacklog();
let fake;
after(async () => {
  await fake?.stop();
  rmSync(appdata, { recursive: true, force: true });
});

const watchedSeconds = 6;
// A loop that dials again at once burns a whole core; waiting out its delays costs next to nothing.
const mostCoreShare = 0.25;

test('with TKH killed and its hook.json left behind, the application and its web process stay near idle', async () => {
  await signInToDemo(app, backlog.url);
  fake = await startFakeCompanion(tkhFolder);
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'connected'`);
  await fake.crash();
  await app.waitFor(`(await window.__BRINDLE_IPC__.invoke('tkh_status', {})).status === 'not-found'`);

  const before = app.cpuSeconds();
  await new Promise((resolveWait) => setTimeout(resolveWait, watchedSeconds * 1000));
  const spent = app.cpuSeconds();
  const shares = Object.fromEntries(
    ['brindle-e2e', 'WebKitWebProces'].map((name) => [name, (spent[name] - before[name]) / watchedSeconds]),
  );
  for (const [name, share] of Object.entries(shares)) {
    assert.ok(share < mostCoreShare, `shares of a core: ${JSON.stringify(shares)}; ${name} is over ${mostCoreShare}`);
  }
  const { value: status } = await app.invoke('tkh_status');
  assert.equal(status.status, 'not-found');
  assert.match(status.error, /^TKH's pipe is not open \(/);
});
