import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// The fake companion plays an agent that notes two steps in turns of their own and then ends with
// its outcome block. It is a program of its own, so its agent goes on while the application is
// away. Tickets 3, 4, 5, 6, 9 and 10 belong to the project "Mobile app" (1).
const { app, api, send, takeWorkFor, restartCompanion, workTaken, storedSession, companionRequests, askCompanion, companionRow, releaseAgent } =
  useWorkDesk('away');

// The agent notes its first step at 3 s and stands still before its second until the application
// has gone; then it notes the second at once and ends 3 s later.
const agentRuns = ['--run', 'outcome', '--run-ms', '9000', '--turns', '3', '--hold-at', '2'];
let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(3, agentRuns));

/** When the agent wrote the conversation's last turn, as the fake companion tells it. */
async function lastTurnAt({ window, conversation }) {
  const { turns } = await askCompanion('agent.open', { w: window, conversation });
  return turns.at(-1).at;
}

/** The tickets this desk worked so far. */
const worked = [];

/** Starts the fake companion afresh with `fakeArgs`. It gives out the conversation ids of the
 * earlier runs again, so this desk forgets those runs first. */
async function freshCompanion(fakeArgs) {
  for (const taskId of worked.splice(0)) assert.equal((await app.invoke('work_remove', { taskId })).error, undefined);
  await restartCompanion(fakeArgs);
}

/** Asks a desk to work the ticket and closes the application (or `goAway`) once it saw the agent's
 * first turn, then lets the agent go on; gives the session as it was then and how many work writes
 * the service had taken. */
async function workThenClose(taskId, goAway = () => app.close()) {
  const earlier = (await workTaken()).length;
  worked.push(taskId);
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  const seen = await until(async () => storedSession(taskId), (s) => s?.last_turn === 1, 'the first agent turn seen');
  await goAway();
  assert.equal(storedSession(taskId).status, 'running', 'the application saw the run end before it went');
  await releaseAgent(seen);
  return { seen, earlier };
}

/** The run ended as its agent wrote it: one outcome comment, done on the service, the ticket in
 * Done, the session done with the agent's result and ended when the agent wrote its last turn. */
async function assertFinishedAsWritten(taskId, seen, earlier) {
  const taken = (
    await until(workTaken, (log) => log.slice(earlier).some((w) => w.body.status === 'done'), 'the run recorded done')
  ).slice(earlier);
  const comments = (await demoGet(api(`/api/tasks/${taskId}/comments/`))).map((c) => c.body).filter((body) => body.startsWith('via TKH'));
  assert.equal(comments.length, 1, comments.join('\n---\n'));
  assert.match(comments[0], /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to Done\n\nLogin works again\./);
  assert.deepEqual(
    taken.filter((w) => w.body.status === 'done').map((w) => w.body),
    [{ status: 'done', summary: 'Login works again.' }],
  );
  assert.equal((await demoGet(api(`/api/tickets/${taskId}/`))).stage_category, 'done');
  const finished = storedSession(taskId);
  assert.deepEqual([finished.status, finished.summary, finished.moved_to, finished.last_turn], ['done', 'Login works again.', 'Done', 3]);
  assert.equal(finished.ended_at, await lastTurnAt(seen));
  // The turns written while the application was away reached the service too, the last one final.
  const turns = await until(
    () => demoGet(api(`/api/work/${finished.server_id}/turns/`)),
    (kept) => kept.some((t) => t.index === 3 && t.final),
    "the agent's last turn kept by the service",
  );
  assert.deepEqual(turns.map((t) => t.index), [0, 1, 2, 3]);
}

for (const [away, taskId, goAway] of [
  ['closed', 3, () => app.close()],
  ['killed', 5, () => app.kill()],
]) {
  test(`a run whose agent ends while the application is ${away} is finished from the agent's last turn when it starts again`, async () => {
    await deskReady();
    const { seen, earlier } = await workThenClose(taskId, goAway);
    await until(() => companionRow(seen), (row) => row?.status === 'idle', 'the agent ended while the application was away');
    const back = new Date().toISOString();
    await app.open();
    await assertFinishedAsWritten(taskId, seen, earlier);
    assert.ok(storedSession(taskId).ended_at < back, 'the run is timed to the reopening');
  });
}

// Mornings on which the application learns that a run ended only a while after it came back.
for (const [morning, taskId, fakeArgs, endLearnt] of [
  [
    'its agent, busy at the reopening, goes idle once the application caught up',
    9,
    // Busy after its outcome until the test lets it go idle.
    ['--idle-after', '1000', '--hold-at', '4'],
    async (seen) => {
      await until(() => companionRow(seen), (row) => row?.turns === 4, 'the agent wrote its outcome while the application was away');
      await app.open();
      await until(async () => storedSession(seen.task_id), (s) => s?.last_turn === 3, 'the application caught up with the turns');
      assert.equal((await companionRow(seen)).status, 'busy');
      assert.equal(storedSession(seen.task_id).status, 'running');
      await releaseAgent(seen);
    },
  ],
  [
    'its conversation, dormant at the reopening, goes idle while TKH still holds the lists the application asked for',
    4,
    ['--dormant-after', '500'],
    async (seen) => {
      await until(() => companionRow(seen), (row) => row?.status === 'dormant', 'the conversation went dormant');
      // From now on TKH hands over each list and conversation it read 4 s late.
      await askCompanion('agent.conversations', { fake: 'hold-reads', ms: 4000 });
      const listsAsked = async () => (await companionRequests()).filter((r) => r.method === 'agent.conversations' && !r.params?.fake).length;
      const before = await listsAsked();
      await app.open();
      await until(listsAsked, (asked) => asked > before, 'the application asked for the lists');
      await askCompanion('projects.open', { project: 'p1', where: 'new' });
    },
  ],
  [
    'its conversation, dormant overnight, goes idle when its folder is opened in TKH',
    10,
    ['--dormant-after', '500'],
    async (seen) => {
      await until(() => companionRow(seen), (row) => row?.status === 'dormant', 'the conversation went dormant');
      await app.open();
      await until(async () => storedSession(seen.task_id), (s) => s?.status === 'paused', 'the run shown paused in TKH');
      await askCompanion('projects.open', { project: 'p1', where: 'new' });
    },
  ],
]) {
  test(`a run whose end is learnt after the application came back is finished while it stays open: ${morning}`, async () => {
    await deskReady();
    await freshCompanion([...agentRuns, ...fakeArgs]);
    const { seen, earlier } = await workThenClose(taskId);
    await endLearnt(seen);
    await assertFinishedAsWritten(taskId, seen, earlier);
  });
}

test("a run whose agent ended while the application was away, its conversation then closed in TKH, is finished from the agent's last turn", async () => {
  await deskReady();
  await freshCompanion(agentRuns);
  const { seen, earlier } = await workThenClose(6);
  await until(() => companionRow(seen), (row) => row?.status === 'idle', 'the agent ended while the application was away');
  await askCompanion('agent.close', { w: seen.window, conversation: seen.conversation });
  await app.open();
  await assertFinishedAsWritten(6, seen, earlier);
});
