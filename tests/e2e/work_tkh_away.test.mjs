import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// TKH goes away just as a run ends: the fake companion's agent reports the ticket done, and when
// the application asks TKH for that last message, TKH quits unanswering and is back 2 s later.
// HBR-3 belongs to the project "Mobile app".
const { api, send, takeWorkFor, storedSession, turnPuts } = useWorkDesk('tkh-away');

const ticketId = 3;

test('a run whose TKH goes away as it ends is finished with its outcome once TKH is back', async () => {
  await takeWorkFor(ticketId, ['--run', 'outcome', '--run-ms', '4000', '--turns', '3', '--away-at-export', '2000']);
  await send('POST', `/api/tickets/${ticketId}/work/requests/`, { desk: 'e2e desk', agent: '' });

  const done = await until(async () => storedSession(ticketId), (s) => s?.status === 'done', 'the run done', Date.now() + 90000);
  assert.equal(done.summary, 'Login works again.');
  assert.equal(done.moved_to, 'Done');

  const written = await until(async () => storedSession(ticketId)?.pending_writes, (owed) => owed?.length === 0, 'the outcome written');
  assert.deepEqual(written, []);
  assert.equal((await demoGet(api(`/api/tickets/${ticketId}/`))).stage_category, 'done');
  const comments = await demoGet(api(`/api/tasks/${ticketId}/comments/`));
  const outcomes = comments.map((c) => c.body).filter((body) => body.startsWith('via TKH · '));
  assert.equal(outcomes.length, 1, outcomes.join('\n---\n'));
  assert.match(outcomes[0], /\*\*Done\*\* ✓ · moved to Done/);

  const record = done.server_id;
  const kept = await until(
    () => demoGet(api(`/api/work/${record}/turns/`)),
    (turns) => turns.filter((t) => t.final).length === 4,
    'turns 0 to 3 final on the record',
  );
  assert.deepEqual(
    kept.map((t) => [t.index, t.final]),
    [0, 1, 2, 3].map((index) => [index, true]),
  );
  assert.deepEqual((await turnPuts()).filter((put) => put.status === 409), []);
});
