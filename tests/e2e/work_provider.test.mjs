import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { demoGet, signInToDemo, useAppSession, useFakeBacklog } from './webdriver.mjs';

const scratch = mkdtempSync(join(tmpdir(), 'brindle-e2e-provider-'));
const shop = join(scratch, 'shop');
mkdirSync(shop);
const app = useAppSession({ env: { APPDATA: join(scratch, 'appdata') } });
const backlog = useFakeBacklog();
after(() => rmSync(scratch, { recursive: true, force: true }));

const apiBase = () => backlog.url.replace(/\/$/, '');

test('the folders remembered on the page reach the desk the service sees', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, codebases: { 'acme/1': [shop] } } });
  await signInToDemo(app, backlog.url);
  let desks = [];
  for (let tries = 0; tries < 50 && !desks[0]?.folders?.length; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    await app.invoke('desk_announce');
    desks = await demoGet(`${apiBase()}/api/desks/`);
  }
  assert.deepEqual(desks[0].folders, [{ name: 'shop', path: shop, remote: '', projects: [1] }]);
});
