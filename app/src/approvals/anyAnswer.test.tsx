// Whatever JSON the approvals service's inbox, feed and requests hold, the provider and the pages
// read and draw it without throwing.
import { act } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { yeslaneStatus } from '../test/approvals';
import { anyJson, anyRecord, anyRecords, seededRandom } from '../test/anyJson';
import { installFakeShell } from '../test/fakeShell';
import { renderInWorkspace } from '../test/storeAndNav';
import { ApprovalsPage } from './ApprovalsPage';
import { ApprovalsProvider } from './ApprovalsProvider';

const names = [
  'requests', 'events', 'cursor', 'request', 'kind', 'title', 'summary', 'source_name', 'source', 'created_at',
  'expires_at', 'impact', 'level', 'reversible', 'targets', 'risks', 'blast_radius', 'context', 'facts', 'command',
  'diff', 'detail', 'choices', 'label', 'effect', 'requested_by', 'name', 'email', 'links', 'url',
];
const shape = { names, keys: ['id', 'status'] };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function pass(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

it.each(Array.from({ length: 40 }, (_, n) => n + 1))('reads and draws any answer of the service (seed %i)', async (seed) => {
  const next = seededRandom(seed);
  const shell = installFakeShell();
  // Replies hold odd requests and events, or are anything at all; ids are mostly "r1".
  const request = () => ({ ...anyRecord(next, shape), id: next(3) === 0 ? anyJson(next, names, 0) : 'r1', status: 'pending' });
  const reply = () =>
    next(4) === 0
      ? anyJson(next, names)
      : {
          ...anyRecord(next, shape),
          requests: [request(), ...anyRecords(next, shape)],
          events: anyRecords(next, { names, keys: ['kind'] }),
          request: request(),
        };
  shell.answer('yeslane_status', () => yeslaneStatus());
  for (const command of ['yeslane_inbox', 'yeslane_feed', 'yeslane_request']) shell.answer(command, reply);

  for (const id of [undefined, 'r1']) {
    const view = renderInWorkspace(
      <ApprovalsProvider>
        <ApprovalsPage id={id} />
      </ApprovalsProvider>,
      { view: { kind: 'approvals', id } },
    );
    await pass();
    await pass(10_000);
    await pass(10_000);
    expect(document.querySelector('.page')?.textContent).toContain('Needs your OK');
    view.unmount();
  }
});
