// Whatever JSON the approvals service's inbox, feed and requests hold, the provider and the pages
// read and draw it without throwing.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { yeslaneStatus } from '../test/approvals';
import { anyJson, anyRecord, anyRecords, seededRandom, seeds } from '../test/anyJson';
import { pass } from '../test/async';
import { installFakeShell } from '../test/fakeShell';
import { renderInWorkspace } from '../test/storeAndNav';
import { ApprovalsPage } from './ApprovalsPage';
import { ApprovalsProvider } from './ApprovalsProvider';

const names = [
  'requests', 'events', 'cursor', 'request', 'kind', 'title', 'summary', 'source_name', 'source', 'created_at',
  'expires_at', 'impact', 'level', 'reversible', 'targets', 'risks', 'blast_radius', 'context', 'facts', 'command',
  'diff', 'detail', 'choices', 'label', 'effect', 'requested_by', 'name', 'email', 'links', 'url',
  'unreadable', 'reason', 'wide_integers', 'content_hash', 'source_ref',
];
const shape = { names, keys: ['id', 'status'] };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** The request view drew the request when the one reply it asked for holds a request object;
 * otherwise it says it could not read one. */
function expectRequestViewOf(replies: unknown[]) {
  expect(replies).toHaveLength(1);
  const request = (replies[0] as { request?: unknown } | null)?.request;
  const page = document.querySelector('.approval-page')!;
  const cards = [...page.querySelectorAll('.panel-card-head h2')].map((h) => h.textContent);
  if (request !== null && typeof request === 'object') {
    expect(page.querySelector('.error-note')).toBeNull();
    expect(page.querySelector('.approval-head h1')).not.toBeNull();
    expect(page.querySelector('.approval-verified')?.textContent).toBe('verified');
    expect(cards).toEqual(expect.arrayContaining(['Context', 'Impact', 'Your answer']));
    expect(page.querySelector('.spinner-row')).toBeNull();
  } else {
    expect(page.querySelector('.approval-head')).toBeNull();
    expect(cards).toEqual([]);
    expect(page.querySelector('.error-note')?.textContent).toBe('The request could not be read.');
  }
}

it.each(seeds(40))('reads and draws any answer of the service (seed %i)', async (seed) => {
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
  for (const command of ['yeslane_inbox', 'yeslane_feed']) shell.answer(command, reply);
  // The replies to the request view, kept to say what it must draw.
  const requestReplies: unknown[] = [];
  shell.answer('yeslane_request', () => {
    const answer = reply();
    requestReplies.push(answer);
    return answer;
  });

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
    if (id !== undefined) expectRequestViewOf(requestReplies);
    view.unmount();
  }
});
