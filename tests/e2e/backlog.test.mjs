import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useAppSession, useFakeBacklog } from './webdriver.mjs';

const app = useAppSession();
const backlog = useFakeBacklog();
const goodKey = 'vrel_fake_personal_key_0001';

async function fakeRequests() {
  const answer = await fetch(new URL('/__fake/requests', backlog.url));
  return answer.json();
}

async function useBacklog() {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url } });
}

async function typeKey(key) {
  await app.run(`
    const field = document.querySelector('.signin-card input[name=key]');
    field.value = args[0];
    field.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll('.signin-card button')].find((b) => b.textContent === 'Use this key').click();`, key);
}

test('a refused key shows its text on the sign-in screen', async () => {
  await useBacklog();
  await app.run('location.reload();');
  await app.waitFor('document.querySelector(".signin-card input[name=key]")');
  await typeKey('vrel_not_the_right_key_1');
  await app.waitFor('document.querySelector(".signin-card .error-note")?.textContent');
  const { value } = await app.run('return document.querySelector(".signin-card .error-note").textContent;');
  assert.match(value, /^Brindlewick doesn't accept this sign-in for Acme/);
  assert.deepEqual((await app.invoke('auth_status')).value.kind, 'none');
});

test('a key the service accepts signs in and opens the workspace', async () => {
  await typeKey(goodKey);
  await app.waitFor('document.querySelector(".app > .workspace")');
  assert.equal((await app.invoke('auth_status')).value.kind, 'key');
});

test('an allowed call reaches the service and answers its JSON', async () => {
  const { value } = await app.invoke('api_get', { path: '/api/dashboard/' });
  assert.equal(typeof value, 'object');
  assert.notEqual(value, null);
});

test('a call outside the allow-list is refused before anything is sent', async () => {
  const before = (await fakeRequests()).length;
  const { error } = await app.invoke('api_get', { path: '/api/admin/users/' });
  assert.equal(error.kind, 'refused');
  assert.equal(error.status, 0);
  assert.match(error.message, /^this app does not make the call /);
  assert.equal((await fakeRequests()).length, before);
});
