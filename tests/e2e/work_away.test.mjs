import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// The fake companion plays an agent that notes two steps in turns of their own and then ends with
// its outcome block. It is a program of its own, so its agent goes on while the application is
// away. Tickets 3 and 5 belong to the project "Mobile app" (1).
const { app, api, send, takeWorkFor, workTaken, storedSession, askCompanion } = useWorkDesk('away');

// A turn every 3 s: the application goes once it saw the first, and the agent ends 6 s later.
let settingUp;
const deskReady = () => (settingUp ??= takeWorkFor(3, ['--run', 'outcome', '--run-ms', '9000', '--turns', '3']));

/** The conversation's row as the fake companion lists it. */
async function companionRow({ window, conversation }) {
  const { conversations } = await askCompanion('agent.conversations', { w: window });
  return conversations.find((c) => c.id === conversation);
}

for (const [away, taskId, goAway] of [
  ['closed', 3, () => app.close()],
  ['killed', 5, () => app.kill()],
]) {
  test(`a run whose agent ends while the application is ${away} is finished from the agent's last turn when it starts again`, async () => {
    await deskReady();
    const earlier = (await workTaken()).length;
    await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
    const seen = await until(async () => storedSession(taskId), (s) => s?.last_turn === 1, 'the first agent turn seen');
    await goAway();
    assert.equal(storedSession(taskId).status, 'running', 'the application saw the run end before it went');
    await until(() => companionRow(seen), (row) => row?.status === 'idle', 'the agent ended while the application was away');
    await app.open();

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
  });
}
