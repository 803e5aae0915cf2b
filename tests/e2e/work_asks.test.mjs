import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { demoGet, openTicket, ticketWorkSection } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// What the person asks of a run, and what TKH tells of its last turn, when the two cross: a Cancel
// with a quit right after it, a Cancel while TKH is away, a Cancel while the agent still writes its
// last turn, and an idle told before the run's last turn ends. The fake companion's agent notes its
// steps in turns of their own and ends with an outcome block that reports the ticket done
// ("Login works again."). Tickets 1, 3, 4, 5, 6, 9 and 10 belong to the project "Mobile app".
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

/** The Cancel reached TKH and the agent stopped, TKH saying the conversation `agent`; the run
 * ended cancelled once, its cancel commented once, its record holding every one of the
 * conversation's `turns` whole and final, with nothing left owed. */
async function assertCancelledOnce(taskId, seen, { turns = 2, agent = 'stopped' } = {}) {
  const told = await endedInTkh(seen, turns);
  await settlesAs(() => cancelState(taskId, seen), {
    run: 'cancelled',
    owed: { writes: 0, turns: 0 },
    record: told,
    turnsSentTwice: 0,
    cancelAsked: true,
    agent,
    cancelComments: 1,
  });
}

test('a Cancel with a quit right after it stops the agent once the application is open again, and ends the run cancelled once', async (t) => {
  const ticket = { id: 3, key: 'HBR-3', title: 'Show a banner while offline' };
  await companionPlaying(stillAfterFirstNote, ticket.id);
  const seen = await runUnderWay(ticket.id);
  await openTicket(app, ticket);
  await app.clickButton('Cancel', ticketWorkSection);
  // The quit is sent at once, not after anything the click does.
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
  const wholeNote = 'Working: step 1, then stopped in the middle of step two.';
  // The agent begins its first note at 2 s ("Working: step 1") and stands still before it ends it;
  // cancelled, TKH answers and says the conversation stopped at once, and ends the note 1.5 s later
  // as `wholeNote`, stop reason cancelled.
  await companionPlaying(
    [...stillAfterFirstNote, '--writing-ms', '1000', '--cancel-says', wholeNote, '--cancel-ends-after', '1500'],
    ticket.id,
  );
  const seen = await runUnderWay(ticket.id);
  await openTicket(app, ticket);
  await app.clickButton('Cancel', ticketWorkSection);

  const told = await endedInTkh(seen, 2);
  assert.deepEqual(told[1], [1, true, wholeNote, 'cancelled']);
  await assertCancelledOnce(ticket.id, seen);
});

/** Opens the application again and, once it read TKH's lists and heard the cut turn, lets the
 * agent end that turn. */
async function reopenThenEnd(seen) {
  const asked = (await companionRequests()).length;
  await app.open();
  await until(
    async () => (await companionRequests()).slice(asked),
    (requests) => requests.some((r) => r.method === 'agent.conversations'),
    "TKH's lists read after the reopening",
  );
  await storedOnce(seen.task_id, 'the cut turn heard after the reopening', (s) => s.last_turn === 2);
  await releaseAgent(seen);
}

/** Lets the agent go on to the idle, quits 0.3 s after it, and opens the application again before
 * the agent ends its last turn. */
async function quitAfterTheIdle(seen) {
  await releaseAgent(seen);
  await sleep(300);
  await app.close();
  await reopenThenEnd(seen);
}

/** Closes the application, lets the agent go on to the idle, and opens the application again
 * before the agent ends its last turn. */
async function idleWhileClosed(seen) {
  await app.close();
  await releaseAgent(seen);
  await until(() => companionRow(seen), (row) => row?.status === 'idle' && row.turns === 3, 'the idle told while the application was closed');
  await reopenThenEnd(seen);
}

// A cancelled run's agent writes its last words after the idle: cancelled, TKH says the
// conversation idle at once, tells those words 400 ms later cut ("Stopped in the middle") with no
// stop reason, and ends them as `lastWords`, stop reason cancelled, 1.5 s after the cancel. The
// agent stands still after its first note until let go on; with --hold-at 3 too, TKH tells nothing
// of its last words after the idle until it is let go on again.
const lastWords = 'Stopped in the middle of step two.';
const idleBeforeLastWords = [...stillAfterFirstNote, '--cancel-says', lastWords, '--idle-before-end', '400', '--cancel-ends-after', '1500'];
// A run that ends done: TKH says the conversation idle 400 ms before it tells the run's last turn,
// whole; meanwhile a read of the conversation gives that turn with its first line ("The login works
// again.") and no stop reason. The agent stands still before the idle and again before the turn's
// end until let go on.
const idleBeforeTheEnd = ['--run', 'outcome', '--turns', '2', '--run-ms', '4000', '--idle-before-end', '400', '--hold-at', '2', '--hold-at', '3'];

const pushNotifications = { id: 4, key: 'HBR-4', title: 'Push notifications on Android 14' };
const tabletLayout = { id: 6, key: 'HBR-6', title: 'Tablet layout' };
const swipeStages = { id: 10, key: 'HBR-10', title: 'Swipe between stages' };
const offlineMode = { id: 1, key: 'HBR-1', title: 'Offline mode for the ticket list' };

for (const [when, ticket, fakeArgs, ends, around] of [
  ['a cancelled run, with the application open', pushNotifications, idleBeforeLastWords, 'cancelled', releaseAgent],
  ['a cancelled run, with a quit 0.3 s after the idle', tabletLayout, [...idleBeforeLastWords, '--hold-at', '3'], 'cancelled', quitAfterTheIdle],
  ['a cancelled run, while the application is closed', swipeStages, [...idleBeforeLastWords, '--hold-at', '3'], 'cancelled', idleWhileClosed],
  ['a run done, while the application is closed', offlineMode, idleBeforeTheEnd, 'done', idleWhileClosed],
]) {
  test(`an idle told before the last turn of ${when}, the turn ending later, leaves that turn on the record whole, final with its stop reason`, async () => {
    await companionPlaying(fakeArgs, ticket.id);
    const seen = await runUnderWay(ticket.id);
    if (ends === 'cancelled') {
      await openTicket(app, ticket);
      await app.clickButton('Cancel', ticketWorkSection);
      const cancelled = (r) => r.method === 'agent.cancel' && r.params.conversation === seen.conversation;
      await until(companionRequests, (requests) => requests.some(cancelled), 'the cancel in TKH');
    }
    await around(seen);

    if (ends === 'cancelled') return assertCancelledOnce(ticket.id, seen, { turns: 3, agent: 'idle' });
    const told = await endedInTkh(seen, 3);
    assert.equal(told[2][3], 'end_turn');
    await settlesAs(async () => ({ ...(await runState(ticket.id, seen)), summary: storedSession(ticket.id)?.summary }), {
      run: 'done',
      owed: { writes: 0, turns: 0 },
      record: told,
      turnsSentTwice: 0,
      summary: 'Login works again.',
    });
  });
}
