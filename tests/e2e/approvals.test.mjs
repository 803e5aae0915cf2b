import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInForApprovals, useAppSession, useFakeYeslane } from './webdriver.mjs';

const app = useAppSession();
const yeslane = useFakeYeslane();

async function fake(path, body) {
  const answer = await fetch(new URL(path, yeslane.url), body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return answer.json();
}

test('the page enrols this computer as an approvals device', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', yeslane_url: yeslane.url } });
  await signInForApprovals(app, 'acme', 'e2e-access-token');

  const { value, error } = await app.invoke('yeslane_enrol', { name: 'E2E desk', enrolCode: null });
  assert.equal(error, undefined);
  assert.equal(value.enrolled, true);
  assert.equal(value.status, 'trusted');
  assert.equal(value.name, 'E2E desk');
  assert.match(value.fingerprint, /^[0-9A-F]{4}(-[0-9A-F]{4}){3}$/);
});

test('a pending request is listed, opened and answered with a signature the service accepts', async () => {
  const { id } = await fake('/__fake/requests', {
    source: 'deploy',
    kind: 'deploy',
    title: 'Ship build 7 — ünïcode',
    summary: 'to production',
    facts: [['env', 'prod'], ['count', 3]],
    impact: { level: 'low', reversible: true },
    choices: [{ id: 'approve', effect: 'approve' }, { id: 'reject', effect: 'reject' }],
    expires_at: '2030-01-01T00:00:00Z',
  });

  const inbox = await app.invoke('yeslane_inbox');
  assert.ok(inbox.value.requests.some((request) => request.id === id));

  const opened = await app.invoke('yeslane_request', { id });
  assert.equal(opened.error, undefined);
  assert.equal(opened.value.request.id, id);

  const { content_hash } = opened.value.request;
  const answered = await app.invoke('yeslane_decide', { id, choice: 'approve', comment: ' ok ', confirmed: false, content_hash });
  assert.equal(answered.error, undefined);
  assert.equal(answered.value.status, 'decided');
  const decisions = await fake('/__fake/decisions');
  assert.equal(decisions.length, 1);
  assert.equal(decisions[0].request, id);
  assert.equal(decisions[0].decision.comment, 'ok');

  const again = await app.invoke('yeslane_decide', { id, choice: 'approve', comment: '', confirmed: false, content_hash });
  assert.equal(again.error, 'open the request before answering it');
});
