import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { demoGet, openTicket, ticketWorkSection } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// What the person asks of a run, and what TKH tells of its last turn, when the two cross: a Cancel
// with a quit right after it, a Cancel while TKH is away, a Cancel while the agent still writes its
// last turn, and an idle told before the run's last turn ends. The fake companion's agent notes its
// steps in turns of their own and ends with an outcome block that reports the ticket done
// ("Login works again."). Tickets 3, 4, 5, 6, 9 and 10 belong to the project "Mobile app".
const {
  app,
  api,
  send,
  companionPlaying,
  storedSession,
  storedOnce,
  companionRequests,
  askCompanion,
  companionRow,
  releaseAgent,
  whileCompanionAway,
  turnPuts,
} = useWorkDesk('asks');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** A note at 2 s, then the agent stands still before its second until the test lets it go on. */
const stillAfterFirstNote = ['--run', 'outcome', '--turns', '3', '--run-ms', '6000', '--hold-at', '2'];

/** Asks the desk to work the ticket; gives the session once the agent's first note is told and
 * the run recorded on the service. */
async function runUnderWay(taskId) {
  await send('POST', `/api/tickets/${taskId}/work/requests/`, { desk: 'e2e desk', agent: '' });
  return storedOnce(taskId, 'the first note told, with the run recorded', (s) => s.last_turn === 1 && s.server_conversation === s.conversation);
}

/** A turn as the test compares it: an agent turn with its text and stop reason. */
const turnAs = (index, final, role, text, stopReason) => (role === 'agent' ? [index, final, text, stopReason ?? null] : [index, final, role]);

/** The conversation's turns once it holds `count` and TKH has ended the last, each as the record
 * should come to hold it: final, whole, with its stop reason. */
async function endedInTkh({ window, conversation }, count) {
  const { turns } = await until(
    () => askCompanion('agent.open', { w: window, conversation }),
    (read) => read.turns.length === count && read.turns.at(-1).stopReason !== null,
    `turn ${count - 1} ended in TKH`,
  );
  return turns.map((t, index) => turnAs(index, true, t.role, t.blocks[0].text, t.stopReason));
}

/** The run as the application left it: its status, what it still owes, and its record's turns. */
async function runState(taskId, { server_id: record }) {
  const session = storedSession(taskId);
  const kept = await demoGet(api(`/api/work/${record}/turns/`));
  const refused = (await turnPuts()).filter((put) => put.path.includes(`/work/${record}/turns/`) && put.status === 409);
  return {
    run: session?.status,
    owed: { writes: session?.pending_writes.length, turns: session?.turns_owed?.length },
    record: kept.map((t) => turnAs(t.index, t.final, t.role, t.text, t.stop_reason)),
    turnsSentTwice: refused.length,
  };
}

/** Reads until `read` gives `expected`, or asserts that its last reading does once `deadline` has passed. */
async function settlesAs(read, expected, deadline = Date.now() + 90000) {
  let last = await read();
  while (!isDeepStrictEqual(last, expected) && Date.now() < deadline) {
    await sleep(400);
    last = await read();
  }
  assert.deepEqual(last, expected);
}

/** The run, cancelled by the person, as TKH and the service come to see it. */
async function cancelState(taskId, seen) {
  const comments = (await demoGet(api(`/api/tasks/${taskId}/comments/`))).map((c) => c.body);
  const cancels = (await companionRequests()).filter((r) => r.method === 'agent.cancel' && r.params.conversation === seen.conversation);
  return {
    ...(await runState(taskId, seen)),
    cancelAsked: cancels.length > 0,
    agent: (await companionRow(seen))?.status,
    cancelComments: comments.filter((body) => body.endsWith('\n\nWork on this ticket was cancelled.')).length,
  };
}

/** The Cancel reached TKH and stopped the agent; the run ended cancelled once, its cancel
 * commented once, its record holding every turn whole and final, with nothing left owed. */
async function assertCancelledOnce(taskId, seen) {
  const told = await endedInTkh(seen, 2);
  await settlesAs(() => cancelState(taskId, seen), {
    run: 'cancelled',
    owed: { writes: 0, turns: 0 },
    record: told,
    turnsSentTwice: 0,
    cancelAsked: true,
    agent: 'stopped',
    cancelComments: 1,
  });
}

test('a Cancel with a quit right after it stops the agent once the application is open again, and ends the run cancelled once', async (t) => {
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await companionPlaying(stillAfterFirstNote, ticket.id);
  const seen = await runUnderWay(ticket.id);
  await openTicket(app, ticket);
  await app.clickButton('Cancel', ticketWorkSection);
  // The quit is sent at once: it falls some 70 to 110 ms after the click.
  const clicked = Date.now();
  await app.close();
  t.diagnostic(`the application gone ${Date.now() - clicked} ms after the click, the agent ${(await companionRow(seen)).status}`);

  await app.open();
  await assertCancelledOnce(ticket.id, seen);
});

test('a Cancel clicked while TKH is away reaches TKH once it is back, with nothing written meanwhile', async () => {
  const ticket = { id: 5, key: 'HBR-5', title: 'Dark mode for the login screen' };
  await companionPlaying(stillAfterFirstNote, ticket.id);
  const seen = await runUnderWay(ticket.id);
  await openTicket(app, ticket);
  await whileCompanionAway(async () => {
    const before = storedSession(ticket.id);
    await app.clickButton('Cancel', ticketWorkSection);
    await storedOnce(ticket.id, 'the Cancel stored', (s) => !isDeepStrictEqual(s, before));
  });
  await assertCancelledOnce(ticket.id, seen);
});

test('a Cancel while the agent still writes its last turn keeps that turn owed until TKH ends it whole', async () => {
  const ticket = { id: 9, key: 'HBR-9', title: 'Login page broken on small screens' };
  const lastWords = 'Working: step 1, then stopped in the middle of step two.';
  // The agent begins its first note at 2 s ("Working: step 1") and stands still before it ends it;
  // cancelled, TKH answers and says the conversation stopped at once, and ends the note 1.5 s later
  // as `lastWords`, stop reason cancelled.
  await companionPlaying(
    [...stillAfterFirstNote, '--writing-ms', '1000', '--cancel-says', lastWords, '--cancel-ends-after', '1500'],
    ticket.id,
  );
  const seen = await runUnderWay(ticket.id);
  await openTicket(app, ticket);
  await app.clickButton('Cancel', ticketWorkSection);

  const told = await endedInTkh(seen, 2);
  assert.deepEqual(told[1], [1, true, lastWords, 'cancelled']);
  await assertCancelledOnce(ticket.id, seen);
});

// TKH says the conversation idle 400 ms before it tells the run's last turn, whole; meanwhile a read
// of the conversation gives that turn with its first line ("The login works again.") and no stop
// reason. Played with --hold-at 3 too, the agent stands still between the idle and the turn's end
// until the test lets it go on.
const idleBeforeTheEnd = ['--run', 'outcome', '--turns', '2', '--run-ms', '4000', '--idle-before-end', '400', '--hold-at', '2'];

for (const [when, taskId, fakeArgs, around] of [
  ['with the application open', 4, idleBeforeTheEnd, (seen) => releaseAgent(seen)],
  [
    'with a quit 0.3 s after the idle',
    6,
    [...idleBeforeTheEnd, '--hold-at', '3'],
    async (seen) => {
      await releaseAgent(seen);
      await sleep(300);
      await app.close();
      await releaseAgent(seen);
      await app.open();
    },
  ],
  [
    'while the application is closed, the turn ending after the reopening',
    10,
    [...idleBeforeTheEnd, '--hold-at', '3'],
    async (seen) => {
      await app.close();
      await releaseAgent(seen);
      await until(() => companionRow(seen), (row) => row?.status === 'idle' && row.turns === 3, 'the idle told while the application was closed');
      await app.open();
      await storedOnce(seen.task_id, 'the cut turn heard after the reopening', (s) => s.last_turn === 2);
      await releaseAgent(seen);
    },
  ],
]) {
  test(`an idle told before the ended run's last turn ${when} leaves that turn on the record whole, final with its stop reason`, async () => {
    await companionPlaying(fakeArgs, taskId);
    const seen = await runUnderWay(taskId);
    await around(seen);

    const told = await endedInTkh(seen, 3);
    assert.equal(told[2][3], 'end_turn');
    await settlesAs(async () => ({ ...(await runState(taskId, seen)), summary: storedSession(taskId)?.summary }), {
      run: 'done',
      owed: { writes: 0, turns: 0 },
      record: told,
      turnsSentTwice: 0,
      summary: 'Login works again.',
    });
  });
}
