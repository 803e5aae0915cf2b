import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet, openTicket, textOf, ticketWorkSection } from './webdriver.mjs';
import { smallScreensTicket, until, useWorkDesk } from './workDesk.mjs';

// The fake companion holds its answer to every agent start while the agent runs, as TKH does
// when its answer has not reached the application yet; the application is killed in that window,
// with the ticket's session on the disk still starting, without its conversation. Tickets 3, 5 and
// 9 belong to the project "Mobile app" (1); 3 and 9 are in "To do", 5 in the backlog.
const { app, api, takeWorkFor, restartCompanion, workTaken, ticketEdits, storedSession, companionRequests, askCompanion, releaseAgent, whileWorkFileRefused } =
  useWorkDesk('start-kill');

const companionArgs = ['--run', 'outcome', '--run-ms', '20000', '--new-answer-ms', '600000'];
let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(9, companionArgs));

/** Works the ticket from its panel and kills the application once TKH was asked for its agent;
 * gives the session the disk then holds. */
async function killWhileStarting(ticket) {
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work this ticket')`);
  await app.clickButton('Work this ticket', ticketWorkSection);
  const brief = `You are working Brindlewick ticket ${ticket.key}:`;
  await until(companionRequests, (requests) => requests.some((r) => r.method === 'agent.new' && r.params.prompt.includes(brief)), 'the agent asked for');
  await app.kill();
  const cut = storedSession(ticket.id);
  assert.deepEqual([cut.status, cut.conversation], ['starting', '']);
  return cut;
}

/** The stage categories of project 1, by stage id. */
async function stageCategories() {
  const { stages } = await demoGet(api('/api/projects/1/stages/'));
  return new Map(stages.map((s) => [s.id, s.category]));
}

test('killed while TKH holds its answer to a start, the application takes up the run at its next start and follows it', async () => {
  await deskReady();
  const ticket = smallScreensTicket;
  const earlierWrites = (await workTaken()).length;
  const earlierEdits = (await ticketEdits()).length;
  const cut = await killWhileStarting(ticket);
  const { conversations } = await askCompanion('agent.conversations', { w: cut.window });
  assert.equal(conversations.length, 1);
  await app.open();

  const taken = (
    await until(workTaken, (log) => log.slice(earlierWrites).some((w) => w.body.status === 'done'), 'the run recorded done', Date.now() + 90000)
  ).slice(earlierWrites);
  assert.deepEqual(
    taken.map((w) => [w.method, w.path.replace(/^.*\/api\//, '/api/')]),
    [
      ['POST', `/api/tickets/${ticket.id}/work/`],
      ['POST', `/api/tasks/${ticket.id}/comments/`],
      ['PATCH', `/api/work/${taken.at(-1).path.match(/work\/(\d+)\/$/)[1]}/`],
    ],
  );
  assert.equal(taken[0].body.conversation, conversations[0].id);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to Done\n\nLogin works again\./);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });

  const categories = await stageCategories();
  const moves = (await ticketEdits()).slice(earlierEdits).filter((e) => e.path.endsWith(`/api/tickets/${ticket.id}/`));
  assert.deepEqual(moves.map((e) => categories.get(e.body.stage)), ['in_progress', 'done']);
  assert.equal((await demoGet(api(`/api/tickets/${ticket.id}/`))).stage_category, 'done');
  const finished = storedSession(ticket.id);
  assert.deepEqual([finished.status, finished.conversation, finished.error], ['done', conversations[0].id, null]);
});

test('killed while TKH holds its answer to a start, a run whose conversation cannot be told ends saying where to look', async () => {
  await deskReady();
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  const earlierWrites = (await workTaken()).length;
  await killWhileStarting(ticket);
  // TKH restarted meanwhile: it has no window on the folder and none of the old conversations.
  await restartCompanion(companionArgs, { appAway: true });
  await app.open();

  const ended = await until(async () => storedSession(ticket.id), (s) => s?.status === 'failed', 'the session ended');
  const reason = `Brindlewick Desktop closed while the agent was starting, so this run was not followed. If the agent started, its conversation is in TKH, in ${ended.window_path}.`;
  assert.equal(ended.error, reason);
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes(${JSON.stringify(reason)})`);
  const { value: shown } = await app.run(`return ${textOf(ticketWorkSection)};`);
  assert.doesNotMatch(shown, /Paused in TKH|The conversation is kept in TKH/);
  assert.deepEqual((await workTaken()).slice(earlierWrites), []);
  assert.equal((await demoGet(api(`/api/tickets/${ticket.id}/`))).stage_category, 'todo');
});

test('a start whose running session work.json refuses stops its agent, shows failed at once and writes nothing, also after a restart', async () => {
  await deskReady();
  // TKH answers the start once the test lets it: time to put a folder in the place of work.json.
  await restartCompanion(companionArgs);
  const ticket = { id: 5, key: 'HBR-5', title: 'Dark mode for the login screen' };
  const earlierWrites = (await workTaken()).length;
  const earlierEdits = (await ticketEdits()).length;
  await openTicket(app, ticket);
  await app.waitFor(`${textOf(ticketWorkSection)}.includes('Work this ticket')`);
  // Runs of other desks on the service count too.
  const runningCount = async () =>
    (await app.run(`return document.querySelector('.sidebar .nav-count[title$=" running"]')?.title ?? '0 running';`)).value;
  const countedBefore = await runningCount();
  await app.clickButton('Work this ticket', ticketWorkSection);
  const brief = `You are working Brindlewick ticket ${ticket.key}:`;
  const asked = await until(
    async () => (await companionRequests()).find((r) => r.method === 'agent.new' && r.params.prompt.includes(brief)),
    (request) => request !== undefined,
    'the agent asked for',
  );
  assert.notEqual(await runningCount(), countedBefore);
  await whileWorkFileRefused(async () => {
    const [started] = (await askCompanion('agent.conversations', { w: asked.params.w })).conversations;
    await releaseAgent({ window: asked.params.w, conversation: started.id });
    await until(companionRequests, (requests) => requests.some((r) => r.method === 'agent.cancel'), 'the agent stopped');
    // Failed with the disk's reason while its failure waits for the disk: no start steps, not counted running.
    await app.waitFor(`${textOf(`${ticketWorkSection}?.querySelector('.work-reason')`)}.startsWith('cannot write ')`, 15000);
    const { value: shown } = await app.run(`return ${textOf(ticketWorkSection)};`);
    assert.doesNotMatch(shown, /Sending the brief|Starting /);
    assert.equal(await runningCount(), countedBefore);
    await app.kill();
  });
  const cut = storedSession(ticket.id);
  assert.deepEqual([cut.status, cut.conversation], ['starting', '']);
  const [stopped] = (await askCompanion('agent.conversations', { w: cut.window })).conversations.filter((c) => c.status === 'stopped');
  assert.ok(stopped, 'the stopped agent still listed in TKH');

  await app.open();
  const ended = await until(async () => storedSession(ticket.id), (s) => s?.status === 'failed', 'the session ended');
  assert.equal(ended.conversation, '');
  assert.equal(
    ended.error,
    `Brindlewick Desktop closed while the agent was starting, so this run was not followed. If the agent started, its conversation is in TKH, in ${ended.window_path}.`,
  );
  assert.deepEqual((await workTaken()).slice(earlierWrites), []);
  assert.deepEqual((await ticketEdits()).slice(earlierEdits).filter((e) => e.path.endsWith(`/api/tickets/${ticket.id}/`)), []);
  assert.equal((await demoGet(api(`/api/tickets/${ticket.id}/`))).stage_category, 'backlog');
});
