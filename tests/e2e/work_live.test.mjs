import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// A person works a ticket from its panel and follows the live run beside it: the fake companion's
// agent notes a step every 3 seconds for a long while, standing still before its second, third and
// fourth until the test lets it go on. What the panel does is checked where it lands: in the fake
// companion's conversation and on the fake backlog.
// HBR-9 belongs to the project "Mobile app" (1).
const { app, api, takeWorkFor, workTaken, storedSession, companionRequests, releaseAgent } = useWorkDesk('live');

const ticket = smallScreensTicket;
const transcript = `document.querySelector('.tpanel.transcript')`;
const notes = 100;

/** The turns the transcript panel shows: who, and the first block's text. */
const shownTurns = async () =>
  (
    await app.run(`return [...(${transcript}?.querySelectorAll('.turn') ?? [])].map((t) =>
      [t.querySelector('.turn-head b').textContent, t.querySelector('.block')?.textContent ?? '']);`)
  ).value;

test("a running run's transcript grows in the panel as the agent adds turns", async () => {
  const holds = ['--hold-at', '2', '--hold-at', '3', '--hold-at', '4'];
  await takeWorkFor(ticket.id, ['--run', 'outcome', '--turns', String(notes + 1), '--run-ms', String((notes + 1) * 3000), ...holds]);
  // A window this wide keeps the ticket, and its Work section, beside the transcript.
  await app.resizeWindow(1440, 820);
  await openTicket(app, ticket);
  await app.clickButton('Work this ticket', ticketWorkSection);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Running on e2e desk')`);
  // Working it from here opens its transcript beside the ticket.
  await app.waitFor(`${transcript}?.querySelector('.transcript-body[aria-busy="false"]')`);

  const running = await until(async () => storedSession(ticket.id), (s) => !!s?.conversation, 'the run under way');
  for (const shown of [2, 3, 4]) {
    const turns = await until(shownTurns, (seen) => seen.length === shown, `${shown - 1} working notes in the panel`);
    // The brief (closed) and the agent's notes so far, in order.
    assert.equal(turns[0][0], 'You');
    assert.match(turns[0][1], /You are working Brindlewick ticket HBR-9: "Login page broken on small screens"\.$/);
    turns.slice(1).forEach(([who, text], n) => assert.deepEqual([who, text], ['Veldra', `Working: step ${n + 1} of ${notes + 1}.`]));
    await releaseAgent(running);
  }
  assert.equal((await app.run(`return ${textOf(`${transcript}.querySelector('.cursor')`)};`)).value, '▌');
});

test("a running run's marks say it runs and rest, while the transcript's cursor blinks", async () => {
  const marks = [
    [ticketWorkSection, 'Running on e2e desk'],
    [`${transcript}.querySelector('.tpanel-head')`, 'Running'],
    [`${transcript}.querySelector('.transcript-foot')`, 'Running'],
  ];
  for (const [scope, label] of marks) {
    const { value } = await app.run(
      `const mark = (${scope}).querySelector('.wmark.w-running');
       return [mark?.textContent.trim(), mark?.querySelector('svg.w-spin path')?.getAttribute('d')];`,
    );
    assert.deepEqual(value, [label, 'M12 3a9 9 0 1 0 9 9'], scope);
  }
  /** The pixels of what `selector` finds, as one text to compare. */
  const look = async (selector) => {
    const image = await app.elementPixels(selector);
    return Array.from({ length: image.width * image.height }, (_, i) => image.rgb(i % image.width, Math.floor(i / image.width)).join()).join(' ');
  };
  // Painting a turning mark for as long as a run lasts cost the web view most of a core.
  const mark = '.tpanel.transcript .transcript-foot .wmark svg';
  const first = await look(mark);
  await new Promise((resolve) => setTimeout(resolve, 700));
  assert.equal(await look(mark), first, 'the running mark still turns');
  const cursor = '.tpanel.transcript .cursor';
  const shown = await look(cursor);
  await until(() => look(cursor), (later) => later !== shown, 'the cursor blinking', Date.now() + 5000);
  await app.screenshot('work-live-running');
});

test('a message typed in the panel reaches the agent’s conversation in TKH, and the service records it', async () => {
  const { conversation, window, server_id: workId } = storedSession(ticket.id);
  const message = 'Check the narrow layout on a phone as well.';
  await app.fill('.tpanel section[aria-label="Work"] textarea[aria-label="Follow-up for the agent"]', message);
  await app.clickButton('Send', ticketWorkSection);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Sent. The answer is recorded on the ticket.')`);

  const prompts = (await companionRequests()).filter((r) => r.method === 'agent.prompt');
  assert.equal(prompts.length, 1);
  assert.equal(prompts[0].params.w, window);
  assert.equal(prompts[0].params.conversation, conversation);
  assert.ok(prompts[0].params.text.startsWith(`${message}\n\n[Brindlewick, ticket HBR-9: `), prompts[0].params.text);

  // TKH tells the person's turn back: the panel shows it, and it is kept on the run as the desk's.
  await app.waitFor(`[...${transcript}.querySelectorAll('.turn-user .block')].some((b) => b.textContent.startsWith(${JSON.stringify(message)}))`);
  const kept = await until(
    () => demoGet(api(`/api/work/${workId}/turns/`)),
    (turns) => turns.some((t) => t.role === 'user' && t.source === 'desk'),
    'the message kept on the run',
  );
  const said = kept.find((t) => t.source === 'desk');
  assert.equal(said.text, prompts[0].params.text);
  assert.equal(said.final, true);
});

test('cancelling in the transcript panel stops the conversation in TKH and tells the service', async () => {
  const { conversation, window, server_id: workId } = storedSession(ticket.id);
  const earlier = (await workTaken()).length;
  await app.clickButton('Cancel', `${transcript}.querySelector('.transcript-foot')`);
  await app.waitFor(`${textOf(`${transcript}.querySelector('.transcript-banner')`)} === 'Cancelled.'`);

  const cancelled = (requests) => requests.filter((r) => r.method === 'agent.cancel');
  const asked = await until(companionRequests, (requests) => cancelled(requests).length > 0, 'the cancel in TKH');
  assert.deepEqual(cancelled(asked).map((r) => r.params), [{ w: window, conversation }]);

  const taken = (
    await until(workTaken, (log) => log.length >= earlier + 2, 'the cancel and its comment on the service')
  ).slice(earlier);
  assert.deepEqual(
    taken.map((w) => [w.method, w.path.replace(/^.*\/api\//, '/api/'), w.body.status]),
    [
      ['PATCH', `/api/work/${workId}/`, 'cancelled'],
      ['POST', '/api/tasks/9/comments/', undefined],
    ],
  );
  const { results: records } = await demoGet(api(`/api/work/?task=${ticket.id}`));
  assert.deepEqual(records.map((r) => [r.id, r.status]), [[workId, 'cancelled']]);
  assert.equal(storedSession(ticket.id).status, 'cancelled');
  // The panel shows the run over: no Cancel any more, no cursor.
  assert.equal((await app.run(`return !!${transcript}.querySelector('.cursor, .transcript-foot button');`)).value, false);
});
