import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { signInForApprovals, useAppSession, useFakeBacklog } from './webdriver.mjs';

/** A program where the companion could be; the file dialog of this build answers with it. */
const companion = join(mkdtempSync(join(tmpdir(), 'brindle-tkh-')), 'tinkerhaw');
writeFileSync(companion, '#!/bin/sh\nexit 0\n');
chmodSync(companion, 0o755);
after(() => rmSync(dirname(companion), { recursive: true, force: true }));

const app = useAppSession({ env: { BRINDLE_E2E_DIALOG_PATH: companion } });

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

// The settings screen, signed in to the fake backlog with an organisation sign-in.
const token = 'e2e-org-sign-in-token';
const backlog = useFakeBacklog(['--key', token]);
const control = '\uE009';

async function openSettings() {
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
  await app.pressKeys(control, ',');
  await app.waitFor('document.querySelector("input[name=poll_seconds]")');
}

/** Every file under the application's folders whose bytes hold `text`, in UTF-8 or UTF-16. */
function filesHolding(text) {
  const patterns = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  return readdirSync(app.home, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name))
    .filter((file) => {
      const bytes = readFileSync(file);
      return patterns.some((pattern) => bytes.includes(pattern));
    });
}

test('an organisation sign-in opens the settings screen', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url } });
  await signInForApprovals(app, 'acme', token);
  await app.reload();
  await openSettings();
  const { value } = await app.run('return document.querySelector(".settings .panel-card-body p.muted").textContent;');
  assert.match(value, /^Signed in as .* with your organisation’s Quibb sign-in\.$/);
});

test('the field of where TKH is shows its placeholder whole', async () => {
  const { value } = await app.run(`
    const field = document.querySelector('input[name=tkh_path]');
    const style = getComputedStyle(field);
    const pen = document.createElement('canvas').getContext('2d');
    pen.font = style.font;
    const room = field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { room, placeholder: pen.measureText(field.placeholder).width };`);
  assert.ok(value.room >= value.placeholder, `${value.placeholder} px of placeholder in ${value.room} px`);
  await app.run(`document.querySelector('input[name=tkh_path]').scrollIntoView({ block: 'center' });`);
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); await new Promise((r) => setTimeout(r, 600));`);
    await app.screenshot(`settings-tkh-path-${theme}`);
  }
  await app.run(`document.documentElement.removeAttribute('data-theme');`);
});

test('the companion’s executable is picked in the file dialog and stored by Save', async () => {
  await app.clickButton('Choose…');
  await app.waitFor(`document.querySelector("input[name=tkh_path]").value === ${JSON.stringify(companion)}`);
  await app.clickButton('Save');
  await app.waitFor('document.querySelector(".settings .faint.small")?.textContent === "Saved."');
  assert.equal(JSON.parse(readFileSync(app.dataFile('settings.json'), 'utf8')).tkh_path, companion);
});

test('a new key is shown once, and kept nowhere', async () => {
  await app.fill('input[name=key-name]', 'E2E bot');
  await app.clickButton('Make key');
  await app.waitFor('document.querySelector(".key-made input")');
  const { value: key } = await app.run('return document.querySelector(".key-made input").value;');
  assert.match(key, /^vrel_[0-9a-f]{32}$/);
  await app.waitFor('[...document.querySelectorAll(".key-list b")].some((b) => b.textContent === "E2E bot")');
  const { value: prefix } = await app.run(
    'return [...document.querySelectorAll(".key-list > *")].find((l) => l.querySelector("b").textContent === "E2E bot").querySelector(".faint").textContent;',
  );
  assert.equal(prefix, `${key.slice(0, 9)}… · robin@demo.test · read and write · never used`);
  await app.run('document.querySelector(".key-made").scrollIntoView({ block: "center" });');
  await app.screenshot('settings-new-key');

  await app.clickButton('Done, I have it');
  const { value: shown } = await app.run(
    'return document.body.innerHTML.includes(args[0]) || [...document.querySelectorAll("input")].some((i) => i.value === args[0]);',
    key,
  );
  assert.equal(shown, false);
  const { value: stored } = await app.run(
    'return JSON.stringify({ ...localStorage }).includes(args[0]) || JSON.stringify({ ...sessionStorage }).includes(args[0]);',
    key,
  );
  assert.equal(stored, false);
  await app.restart();
  assert.deepEqual(filesHolding(key), []);
  assert.equal(app.stderr.includes(key), false);
});

test('the theme and the refresh interval stay after a restart', async () => {
  await openSettings();
  await app.clickButton('Light');
  await app.fill('input[name=poll_seconds]', '45');
  await app.clickButton('Save');
  await app.waitFor('document.querySelector(".settings .faint.small")?.textContent === "Saved."');
  assert.equal(JSON.parse(readFileSync(app.dataFile('settings.json'), 'utf8')).poll_seconds, 45);
  await app.screenshot('settings');

  await app.restart();
  await app.waitFor('document.documentElement.getAttribute("data-theme") === "light"');
  await openSettings();
  const { value } = await app.run(`return {
    poll: document.querySelector('input[name=poll_seconds]').value,
    theme: localStorage.getItem('brindle.theme'),
    chosen: document.querySelector('.segmented .on').textContent,
  };`);
  assert.deepEqual(value, { poll: '45', theme: 'light', chosen: 'Light' });
  assert.equal(JSON.parse(readFileSync(app.dataFile('settings.json'), 'utf8')).poll_seconds, 45);
});
