import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { useAppSession } from './webdriver.mjs';

const app = useAppSession();

test('a first start answers the default settings and writes nothing', async () => {
  const { value } = await app.invoke('settings_get');
  assert.equal(value.poll_seconds, 30);
  assert.equal(value.vrel_base_url, 'https://brindle.fenwharf.cloud/app');
  assert.equal(existsSync(app.dataFile('settings.json')), false);
});

test('settings_set refuses a wrong type with the argument error and leaves the file alone', async () => {
  const { value: settings } = await app.invoke('settings_get');
  const answer = await app.invoke('settings_set', { settings: { ...settings, poll_seconds: '30' } });
  assert.deepEqual(answer, {
    error: 'invalid args `settings` for command `settings_set`: invalid type: string "30", expected u64',
  });
  assert.equal(existsSync(app.dataFile('settings.json')), false);
});

test('settings_set stores the normalised settings as a pretty file', async () => {
  const { value: settings } = await app.invoke('settings_get');
  const { value: stored } = await app.invoke('settings_set', { settings: { ...settings, poll_seconds: 5 } });
  assert.equal(stored.poll_seconds, 10);
  const file = readFileSync(app.dataFile('settings.json'), 'utf8');
  assert.match(file, /^\{\n  "org": "",\n/);
  assert.equal(JSON.parse(file).poll_seconds, 10);
});
