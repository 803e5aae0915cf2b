import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// A phone asks this desk to work a ticket; the fake companion's agent notes its steps in turns of
// their own before it answers. The phone follows the transcript on the service as it grows.
const { api, send, takeWorkFor, workTaken } = useWorkDesk('turns');

const kept = (since) => demoGet(api(`/api/work/1/turns/${since === undefined ? '' : `?since=${since}`}`));

test("a run's turns reach the service while it works, and its answer once final", async () => {
  await takeWorkFor(3, ['--run', 'outcome', '--run-ms', '4000', '--turns', '4']);
  await send('POST', '/api/tickets/3/work/requests/', { desk: 'e2e desk', agent: '' });

  const seen = [];
  const whole = await until(
    async () => {
      const turns = await kept().catch(() => []);
      seen.push(turns.map((t) => t.index).join(','));
      return turns;
    },
    (turns) => turns.some((t) => t.index === 4 && t.final),
    'the answer kept final',
  );
  // Each read holds the turns so far, from the brief on, and the transcript grew in steps.
  for (const indexes of seen) assert.ok('0,1,2,3,4'.startsWith(indexes), `kept out of order: ${indexes}`);
  assert.ok(seen.some((indexes) => indexes.startsWith('0') && !indexes.endsWith('4')), 'the brief came before the answer');
  assert.ok(new Set(seen.filter(Boolean)).size > 2, `the transcript came in one piece: ${seen.join(' | ')}`);

  assert.deepEqual(
    whole.map((t) => [t.index, t.role, t.final, t.source, t.stop_reason]),
    [
      [0, 'user', true, 'brief', null],
      [1, 'agent', true, null, 'tool_use'],
      [2, 'agent', true, null, 'tool_use'],
      [3, 'agent', true, null, 'tool_use'],
      [4, 'agent', true, null, 'end_turn'],
    ],
  );
  assert.deepEqual(
    whole.slice(1, 4).map((t) => t.text),
    ['Working: step 1 of 4.', 'Working: step 2 of 4.', 'Working: step 3 of 4.'],
  );
  assert.match(whole[4].text, /^The login works again\.\n\n```brindle-outcome\n/);

  // The phone reads on from what it has; the run ends as before.
  assert.deepEqual((await kept(3)).map((t) => t.index), [4]);
  await until(workTaken, (log) => log.some((w) => w.body.status === 'done'), 'the run recorded done');
});
