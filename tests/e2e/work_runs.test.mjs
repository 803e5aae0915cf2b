import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { demoGet } from './webdriver.mjs';
import { until, useWorkDesk } from './workDesk.mjs';

// A phone asks this desk to work a ticket; the fake companion plays an agent that ends with an
// outcome block. The whole road runs through the page's work provider and the native outbox.
const { app, api, send, takeWorkFor, workTaken } = useWorkDesk('runs');

test('a work request from the phone starts a run here, and its records reach the service in order', async () => {
  await takeWorkFor(3, ['--run', 'outcome', '--run-ms', '1500']);

  const request = await send('POST', '/api/tickets/3/work/requests/', { desk: 'e2e desk', agent: '' });
  const taken = await until(workTaken, (log) => log.some((w) => w.body.status === 'done'), 'the run recorded done');
  assert.deepEqual(
    taken.map((w) => [w.method, w.path.replace(/^.*\/api\//, '/api/')]),
    [
      ['POST', '/api/tickets/3/work/'],
      ['POST', '/api/tasks/3/comments/'],
      ['PATCH', '/api/work/1/'],
    ],
  );
  assert.equal(taken[0].body.request, request.id);
  assert.match(taken[1].body.body, /^via TKH · .+\n\n\*\*Done\*\* ✓ · moved to /);
  assert.deepEqual(taken[2].body, { status: 'done', summary: 'Login works again.' });

  const moved = await demoGet(api('/api/tickets/3/'));
  assert.equal(moved.stage_category, 'done');
  const told = await demoGet(api(`/api/tickets/3/work/requests/${request.id}/`));
  assert.deepEqual(told.states.map((s) => s.state), ['seen', 'started']);

  const stored = JSON.parse(readFileSync(app.dataFile('work.json'), 'utf8'));
  const session = (stored.sessions ?? stored).find((s) => s.task_id === 3);
  assert.equal(session.status, 'done');
  assert.equal(session.request, request.id);
  await app.waitFor(`document.body.textContent.includes('HBR-3')`);
});
