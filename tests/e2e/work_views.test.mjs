import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { demoKey, launchableTkh, openTicket as openInPanel, signInToDemo, textOf, ticketWorkSection as workSection, useAppSession, useFakeBacklog } from './webdriver.mjs';
import { until } from './workDesk.mjs';

// TKH's usual place holds the fake companion's program, which the setup dialog starts; the file
// dialog of this build answers with the shop folder.
const { scratch, env } = launchableTkh('views');
const shop = join(scratch, 'shop');
mkdirSync(shop);

const app = useAppSession({ env: { ...env, BRINDLE_E2E_DIALOG_PATH: shop } });
const backlog = useFakeBacklog();

const pause = (ms) => `await new Promise((r) => setTimeout(r, ${ms}));`;
// HBR-2 belongs to the project "Mobile app" (1).
const ticket = { id: 2, key: 'HBR-2', title: 'Cache the last synced backlog' };
const dialog = `document.querySelector('.modal')`;

const openTicket = () => openInPanel(app, ticket);

async function inBothThemes(name, selector) {
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.setAttribute('data-theme', ${JSON.stringify(theme)}); ${pause(600)}`);
    await app.screenshot(`${name}-${theme}`);
    const { value: shown } = await app.run(`const box = document.querySelector(args[0]).getBoundingClientRect();
      return box.width > 0 && box.height > 0;`, selector);
    assert.equal(shown, true);
  }
  await app.run(`document.documentElement.removeAttribute('data-theme');`);
}

/** Closes the transcript panel when one is open: a narrow window shows it in place of the ticket. */
async function closeTranscript() {
  await app.run(`document.querySelector('.tpanel.transcript button[title="Close (Esc)"]')?.click();`);
  await app.waitFor(`!document.querySelector('.tpanel.transcript')`);
}

async function saveSession(fields) {
  const { error } = await app.invoke('work_save', {
    session: { task_id: ticket.id, key: ticket.key, title: ticket.title, project_id: 1, desk: 'e2e desk', ...fields },
  });
  assert.equal(error, undefined);
}

test('the setup dialog, opened for a ticket without a folder, starts TKH on the chosen folder and gets to its last step', async () => {
  const opened = await fetch(`${backlog.url}/api/projects/1/`, {
    method: 'PATCH',
    headers: { Authorization: `Bearer ${demoKey}`, 'content-type': 'application/json' },
    body: JSON.stringify({ agent_workable: true }),
  });
  assert.equal(opened.status, 200);
  await signInToDemo(app, backlog.url);
  await openTicket();

  await app.waitFor(`${textOf(`${workSection}?.querySelector('.tkh-badge')`)} === 'TKH not running'`);
  await app.clickButton('Choose a folder to work in…', workSection);
  await app.waitFor(`${textOf(`${dialog}?.querySelector('.modal-title')`)} === 'Work tickets in TKH on this computer'`);
  await app.waitFor(`${textOf(dialog)}.includes('TKH found')`);

  await app.clickButton('Browse…', dialog);
  await app.waitFor(`${textOf(`${dialog}.querySelector('.setup-path.small:not(.faint)')`)} === ${JSON.stringify(shop)}`);
  await app.clickButton('Start TKH', dialog);
  await app.waitFor(`${textOf(dialog)}.includes('Allowed.')`, 20000);
  await app.waitFor(`${textOf(`${workSection}.querySelector('.tkh-badge')`)} === 'TKH connected'`);

  // The last step: every step done and "Start working" open, with the focus, so Enter starts.
  await app.waitFor(`document.activeElement?.textContent.startsWith('Start working')`);
  const { value: steps } = await app.run(`
    const marks = [...${dialog}.querySelectorAll('.setup-steps > li .setup-tick')].map((t) => t.classList.contains('ok'));
    const start = [...${dialog}.querySelectorAll('button')].find((b) => b.textContent.startsWith('Start working'));
    return { marks, startOpen: !start.disabled, startFocused: document.activeElement === start };`);
  assert.deepEqual(steps, { marks: [true, true, true], startOpen: true, startFocused: true });
  await inBothThemes('work-setup-ready', '.modal');

  // Starting remembers the folder and works the ticket there.
  await app.pressKeys('\uE007');
  await app.waitFor(`!${dialog}`);
  const { value: settings } = await app.invoke('settings_get');
  assert.deepEqual(settings.codebases['acme/1'], [shop]);
  await app.waitFor(`${textOf(workSection)}.includes('Done in')`, 30000);
  // The page shows the finish before it is stored and its writes go out; the tests that follow
  // save over the ticket's session, which the finish must not overwrite.
  await until(
    async () => (await app.invoke('work_list')).value?.find((s) => s.task_id === ticket.id),
    (stored) => stored?.status === 'done' && stored.pending_writes.length === 0,
    'the finished run stored with nothing owed',
  );
  await closeTranscript();
});

test('a running run shows in the ticket’s Work section, and its transcript opens beside the ticket', async () => {
  const startedAt = new Date(Date.now() - 5 * 60_000).toISOString();
  await saveSession({
    status: 'running',
    agent: 'claude',
    agent_name: 'Claude',
    model: 'opus',
    conversation: 'conv-views',
    started_at: startedAt,
    last_event_at: startedAt,
    preview: 'Reading the cache code',
  });
  await app.waitFor(`${textOf(workSection)}.includes('Running on e2e desk')`);
  assert.match((await app.run(`return ${textOf(workSection)};`)).value, /· Claude · Opus · 5 min“Reading the cache code”/);
  await inBothThemes('work-section-running', '.tpanel section[aria-label="Work"]');

  // A window this wide keeps the ticket beside its transcript.
  await app.resizeWindow(1440, 820);
  await app.clickButton('Transcript', workSection);
  await app.waitFor(`document.querySelector('.tpanel.transcript')`);
  const { value: layout } = await app.run(`
    const ticketPanel = document.querySelector('.tpanel:not(.transcript)').getBoundingClientRect();
    const transcript = document.querySelector('.tpanel.transcript').getBoundingClientRect();
    const hit = document.elementFromPoint(transcript.left + transcript.width / 2, transcript.top + transcript.height / 2);
    return {
      besideTicket: transcript.left >= ticketPanel.right - 1,
      inWindow: transcript.right <= innerWidth + 1 && transcript.bottom <= innerHeight + 1,
      wide: transcript.width >= 280,
      onTop: !!hit?.closest('.tpanel.transcript'),
      head: document.querySelector('.tpanel.transcript .tpanel-head').textContent,
    };`);
  assert.deepEqual(
    { ...layout, head: undefined },
    { besideTicket: true, inWindow: true, wide: true, onTop: true, head: undefined },
  );
  assert.match(layout.head, /^HBR-2Claude · Running/);
  await inBothThemes('transcript-panel', '.tpanel.transcript');

  // Ctrl+Shift+T puts the transcript away again.
  await app.pressKeys('\uE009', '\uE008', 't');
  await app.waitFor(`!document.querySelector('.tpanel.transcript')`);
  await app.resizeWindow(1280, 820);
});

test('a finished run shows what it did and offers to work the ticket again', async () => {
  const startedAt = new Date(Date.now() - 12 * 60_000).toISOString();
  await saveSession({
    status: 'done',
    agent: 'claude',
    agent_name: 'Claude',
    conversation: 'conv-views',
    started_at: startedAt,
    ended_at: new Date(Date.now() - 60_000).toISOString(),
    moved_to: 'Review',
    summary: 'Kept the last synced backlog in a cache file.',
    proposals: 1,
  });
  await app.waitFor(`${textOf(workSection)}.includes('Done in 11 min · moved to Review · summary posted · 1 suggestion')`);
  await app.clickButton('Open summary', workSection);
  await app.waitFor(`${textOf(`${workSection}.querySelector('.work-summary')`)} === 'Kept the last synced backlog in a cache file.'`);
  await inBothThemes('work-section-done', '.tpanel section[aria-label="Work"]');
});

test('working the ticket here starts the agent in TKH, the run finishes, and its transcript reads in the panel', async () => {
  const { error } = await app.invoke('work_remove', { taskId: ticket.id });
  assert.equal(error, undefined);
  await app.waitFor(`${textOf(workSection)}.includes('Work this ticket')`);
  const { value: folder } = await app.run(`return ${workSection}.querySelector('select[title]').title;`);
  assert.equal(folder, shop);
  await app.clickButton('Work this ticket', workSection);
  await app.waitFor(`${textOf(workSection)}.includes('Done in')`, 30000);

  await app.resizeWindow(1440, 820);
  await closeTranscript();
  await app.clickButton('Transcript', workSection);
  await app.waitFor(`document.querySelectorAll('.tpanel.transcript .turn').length >= 2`);
  const { value: heads } = await app.run(
    `return [...document.querySelectorAll('.tpanel.transcript .turn-head b')].map((b) => b.textContent);`,
  );
  assert.equal(heads[0], 'You');
  assert.match((await app.run(`return ${textOf(`document.querySelector('.tpanel.transcript .transcript-banner')`)};`)).value, /^Finished\. /);
  await inBothThemes('transcript-panel-finished', '.tpanel.transcript');
  await closeTranscript();
  await app.resizeWindow(1280, 820);
});
