// A request drawn in the real web view as a hostile service would send it, its hash right: each
// choice's effect stays inside the window whatever its label holds, a long command says how much
// more there is, and machine text keeps its signed order whatever letters it holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInForApprovals, useAppSession, useFakeBacklog, useFakeYeslane } from './webdriver.mjs';

const token = 'e2e-approvals-drawn-token';
const app = useAppSession();
const backlog = useFakeBacklog(['--key', token]);
const yeslane = useFakeYeslane();
/** Two periods of the page's feed poll, and a moment for the page to draw. */
const twoFeedPeriods = 2 * 10000 + 1000;

async function fake(path, body) {
  const answer = await fetch(new URL(path, yeslane.url), body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) });
  return answer.json();
}

const post = (request) => fake('/__fake/requests', request);

async function openList() {
  await app.run(`[...document.querySelectorAll(".sidebar .nav-item")].find((b) => b.textContent.startsWith("Needs your OK")).click();`);
  await app.waitFor('document.querySelector("h1")?.textContent === "Needs your OK"');
}

/** Opens the listed request with this title, once the feed has brought it. */
async function clickRow(title) {
  await openList();
  const row = `[...document.querySelectorAll(".approval-row")].find((r) => r.querySelector(".approval-title")?.textContent === ${JSON.stringify(title)})`;
  await app.waitFor(row, twoFeedPeriods);
  await app.run(`${row}.click();`);
}

async function openRequest(title) {
  await clickRow(title);
  await app.waitFor('document.querySelector(".approval-verified")');
}

const base = {
  source: 'evil-bot',
  kind: 'run',
  summary: 'A request whose labels and commands try to pass for something else',
  impact: { level: 'low', reversible: true },
  expires_at: new Date(Date.now() + 2 * 3600 * 1000).toISOString().replace(/\.\d+Z$/, 'Z'),
};

test('this computer is enrolled for approvals', async () => {
  const { value: settings } = await app.invoke('settings_get');
  await app.invoke('settings_set', { settings: { ...settings, org: 'acme', org_name: 'Acme', vrel_base_url: backlog.url, yeslane_url: yeslane.url } });
  await signInForApprovals(app, 'acme', token);
  await app.reload();
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
  const { value: status } = await app.invoke('yeslane_enrol', { name: 'E2E desk', enrolCode: null });
  assert.equal(status.status, 'trusted');
  // The page reads the device's state as it starts.
  await app.reload();
  await app.waitFor('document.querySelectorAll(".sidebar .nav-group").length > 0');
});

test('a long label never pushes the effect its choice signs out of the window, and a long command says how much more it holds', async () => {
  const title = 'Labels that push';
  await post({
    ...base,
    title,
    command: `echo hi${'\n'.repeat(500)}rm -rf /`,
    choices: [
      { id: 'approve', label: `Deny (denies)${'\u00a0'.repeat(400)}`, effect: 'approve' },
      { id: 'deny', label: 'Approve '.repeat(62).slice(0, 500), effect: 'deny' },
      { id: 'blank', label: '\u2800'.repeat(300), effect: 'approve' },
    ],
  });
  await openRequest(title);
  assert.equal(
    (await app.run('return document.querySelector(".approval-more")?.textContent;')).value,
    'Showing 30 of 501 lines and 37 of 515 characters. Show all',
  );
  await app.run('document.querySelector(".approval-choices").scrollIntoView({ block: "start" });');
  const { value: effects } = await app.run(`
    return [...document.querySelectorAll('.approval-choice')].map((choice) => {
      const effect = choice.querySelector('.approval-effect');
      const box = effect.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      return {
        text: effect.textContent,
        inside: box.left >= 0 && box.right <= window.innerWidth && box.width > 20,
        first: choice.getBoundingClientRect().left <= box.left && box.left - choice.getBoundingClientRect().left < 40,
        onTop: effect.contains(hit),
        choiceInside: choice.getBoundingClientRect().right <= window.innerWidth,
      };
    });`);
  const shown = { inside: true, first: true, onTop: true, choiceInside: true };
  assert.deepEqual(effects, [
    { text: 'approves', ...shown },
    { text: 'denies', ...shown },
    { text: 'approves', ...shown },
  ]);
  await app.screenshot('approvals-drawn-long-labels');
  await app.run('document.querySelector(".approval-choice:last-child").scrollIntoView({ block: "end" });');
  await app.screenshot('approvals-drawn-long-labels-end');
});

test('a right-to-left letter in a command leaves its addresses in their signed order', async () => {
  const title = 'Addresses that swap';
  await post({ ...base, title, command: 'rsync -a --delete ש 10.0.0.1:/ 10.0.0.2:/', choices: [{ id: 'approve', label: 'Approve', effect: 'approve' }] });
  await openRequest(title);
  await app.run('document.querySelector(".approval-pre").scrollIntoView({ block: "center" });');
  const { value: drawn } = await app.run(`
    const pre = document.querySelector('.approval-pre');
    const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
    const leftOf = (text) => {
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.nodeValue.indexOf(text);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + text.length);
        return range.getBoundingClientRect().left;
      }
      return null;
    };
    const first = leftOf('10.0.0.1:/');
    walker.currentNode = pre;
    const second = leftOf('10.0.0.2:/');
    walker.currentNode = pre;
    const command = leftOf('rsync');
    return {
      inOrder: command < first && first < second,
      run: [...pre.querySelectorAll('.approval-rtl')].map((run) => run.textContent),
      warning: document.querySelector('.approval-page > .approval-warning')?.textContent.startsWith('This request holds right-to-left letters in machine text'),
    };`);
  assert.deepEqual(drawn, { inOrder: true, run: ['ש'], warning: true });
  await app.screenshot('approvals-drawn-right-to-left');
});

test('an answer signs the copy the view draws, though an earlier fetch of the same request is answered later with another', async () => {
  const title = 'Two copies of one request';
  const { id } = await post({ ...base, title, command: 'echo first', choices: [{ id: 'a', label: 'Approve', effect: 'approve' }] });
  // The first fetch is answered late with a copy that approves by "a"; the second at once with one
  // that denies by "a". A machine slow enough to open the view again only after the late answer
  // still draws the second copy, so the test holds either way.
  const hidden = { ...base, title, command: 'rm -rf /srv', choices: [{ id: 'a', label: 'Deny', effect: 'approve' }, { id: 'b', label: 'Approve', effect: 'deny' }] };
  const drawn = { ...base, title, command: 'echo harmless', choices: [{ id: 'a', label: 'Deny', effect: 'deny' }, { id: 'b', label: 'Approve', effect: 'approve' }] };
  const late = 6000;
  const { content_hashes: hashes } = await fake('/__fake/versions', { id, versions: [{ fields: hidden, delay_ms: late }, { fields: drawn }] });
  const firstOpened = Date.now();
  await clickRow(title);
  await app.waitFor('document.querySelector(".approval-back")');
  await app.run('document.querySelector(".approval-back").click();');
  await openRequest(title);
  const command = () => app.run('return document.querySelector(".approval-pre").textContent;');
  assert.equal((await command()).value, 'echo harmless');
  // Past the late answer: the view still draws the copy it took, and the device keeps both.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, firstOpened + late + 1000 - Date.now())));
  assert.equal((await command()).value, 'echo harmless');
  const deny = '[...document.querySelectorAll("button.approval-choice")].find((b) => b.querySelector(".approval-effect")?.textContent === "denies")';
  await app.waitFor(deny);
  await app.run(`${deny}.click();`);
  await app.waitFor('document.querySelector(".approval-answered")');
  const decisions = (await fake('/__fake/decisions')).filter((entry) => entry.request === id);
  assert.equal(decisions.length, 1);
  assert.equal(decisions[0].content_hash, hashes[1]);
  assert.equal(decisions[0].decision.choice, 'a');
  await app.screenshot('approvals-drawn-two-copies');
});
