import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, useWorkDesk } from './workDesk.mjs';

// A person types a follow-up in the ticket's Send box while the agent works, and the run finishes
// under it; or presses Send and quits at once: the fake companion's agent writes a working note, then stands still before its last
// turn until the test lets it go on, and ends the run with an outcome and TKH's idle. What the box
// sent is checked where it lands: in the fake companion's record of requests.
// HBR-9 belongs to the project "Mobile app".
const { app, takeWorkFor, companionPlaying, storedOnce, companionRequests, releaseAgent } = useWorkDesk('draft');

const ticket = smallScreensTicket;
const box = '.tpanel section[aria-label="Work"] textarea[aria-label="Follow-up for the agent"]';
const boxText = async () => (await app.run(`return document.querySelector('${box}')?.value;`)).value;
const prompts = async () => (await companionRequests()).filter((r) => r.method === 'agent.prompt');

test('a draft typed while the agent works stays in the Send box as the run finishes, and Send delivers it once', async () => {
  await takeWorkFor(ticket.id, ['--run', 'outcome', '--turns', '2', '--run-ms', '2000', '--hold-at', '2']);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const working = await storedOnce(ticket.id, 'the first note', (s) => s.status === 'running' && s.last_turn === 1);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Running on e2e desk')`);

  const draft = 'Also check the landscape layout.';
  await app.fill(box, draft);
  assert.equal(await boxText(), draft);
  await releaseAgent(working);
  const done = await storedOnce(ticket.id, 'the run done', (s) => s.status === 'done');
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);
  assert.equal(await boxText(), draft);

  // Send pressed, and Ctrl+Enter at once, as a person pressing twice does.
  await app.run(`
    const field = document.querySelector('${box}');
    field.closest('.work-followup').querySelector('button').click();
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));`);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('The answer is recorded on the ticket.')`);
  assert.equal(await boxText(), '');
  // The agent answers the follow-up and the run is done again: any second send would have reached TKH.
  await storedOnce(ticket.id, 'the follow-up answered', (s) => s.status === 'done' && s.last_turn > done.last_turn + 1);
  const sent = await prompts();
  assert.equal(sent.length, 1, JSON.stringify(sent));
  assert.equal(sent[0].params.conversation, done.conversation);
  assert.ok(sent[0].params.text.startsWith(`${draft}\n\n[Brindlewick, ticket HBR-9: `), sent[0].params.text);
});

test('a follow-up sent with a quit right after it reaches TKH once the application is open again, and once', async (t) => {
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await companionPlaying(['--run', 'outcome', '--turns', '2', '--run-ms', '2000', '--hold-at', '2'], ticket.id);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const working = await storedOnce(ticket.id, 'the first note', (s) => s.status === 'running' && s.last_turn === 1);
  await releaseAgent(working);
  const done = await storedOnce(ticket.id, 'the run done', (s) => s.status === 'done');
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work again')`);

  const words = 'Also show it on the settings page.';
  await app.fill(box, words);
  // The window's Close is clicked at once after Send, before anything the press waits for; the
  // driver may answer that the window is gone.
  await app
    .run(`
      document.querySelector('${box}').closest('.work-followup').querySelector('button').click();
      setTimeout(() => document.querySelector('.titlebar-close').click());`)
    .catch(() => {});
  const pressed = Date.now();
  await app.close();
  const before = (await prompts()).filter((p) => p.params.conversation === done.conversation).length;
  t.diagnostic(`the application gone ${Date.now() - pressed} ms after Send, ${before} prompt(s) in TKH by then`);

  await app.open();
  // The agent answers the follow-up and the run is done again, with nothing owed to TKH.
  await storedOnce(ticket.id, 'the follow-up answered', (s) => s.status === 'done' && s.last_turn > done.last_turn + 1 && !s.follow_up_owed);
  const sent = (await prompts()).filter((p) => p.params.conversation === done.conversation);
  assert.equal(sent.length, 1, JSON.stringify(sent));
  assert.ok(sent[0].params.text.startsWith(`${words}\n\n[Brindlewick, ticket HBR-3: `), sent[0].params.text);
});
