import { fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pass } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { WorkFeed } from './WorkFeed';

let shell: FakeShell;
const feedCalls = () => shell.calls.filter((c) => c.cmd === 'api_get' && c.args.path === '/api/work/feed/');

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  shell = installFakeShell();
});

afterEach(() => vi.useRealTimers());

const people = [
  { id: 2, name: 'Zoe' },
  { id: 1, name: 'Ann' },
];

describe('WorkFeed', () => {
  it('reads with the cursor every 10 s and merges what came in, newest first', async () => {
    const answers = [
      { cursor: 'c1', events: [{ id: 'w1', at: '2026-05-01T10:00:00Z', actor: { name: 'Ann' }, text: 'moved it', task: { id: 7, key: 'HBR-7', title: 'Fix' } }] },
      { cursor: 'c2', events: [{ id: 'w2', at: '2026-05-01T11:00:00Z', agent: 'Veldra', desk: 'Studio', text: 'finished', state: 'failed' }] },
    ];
    shell.answer('api_get', () => answers.shift() ?? { cursor: 'c2', events: [] });
    const { nav } = renderInWorkspace(<WorkFeed />, { store: storeValue({ people }) });
    await pass(0);
    expect(screen.getByText('Live')).toBeTruthy();
    await pass(10_000);
    expect(feedCalls().map((c) => c.args.query)).toEqual([[['limit', '100']], [['after', 'c1'], ['limit', '200']]]);
    const rows = [...document.querySelectorAll('.feed-row')];
    expect(rows.map((r) => r.children[1].textContent)).toEqual(['Veldra on Studio finished', 'Ann moved it']);
    expect(rows[0].className).toBe('feed-row failed');
    fireEvent.click(screen.getByText('HBR-7'));
    expect(nav.openTicket).toHaveBeenCalledWith(7);
    expect(screen.getByRole('option', { name: 'Veldra' })).toBeTruthy();
  });

  it('says the feed is missing on a 404 and goes on reading every 10 s', async () => {
    shell.answer('api_get', () => Promise.reject({ kind: 'http', status: 404, message: 'Not found' }));
    renderInWorkspace(<WorkFeed />);
    await pass(0);
    expect(screen.getByText('Not available')).toBeTruthy();
    expect(screen.getByText('This Brindlewick has no activity feed yet.')).toBeTruthy();
    await pass(10_000);
    expect(feedCalls()).toHaveLength(2);
  });

  it('keeps what was read when offline and says so', async () => {
    const answers: (() => unknown)[] = [
      () => ({ cursor: 'c1', events: [{ id: 'w1', at: '2026-05-01T10:00:00Z', text: 'x' }] }),
      () => Promise.reject({ kind: 'network', message: 'down' }),
    ];
    shell.answer('api_get', () => answers.shift()!());
    renderInWorkspace(<WorkFeed />);
    await pass(10_000);
    expect(screen.getByText('Offline')).toBeTruthy();
    expect(document.querySelectorAll('.feed-row')).toHaveLength(1);
    expect(screen.getByText(/^Can't reach Brindlewick: Can't reach Brindlewick\. Check the connection/).textContent).toMatch(/Showing what was read\.$/);
  });

  it('drops an answer that comes after the filters changed, and starts over without a cursor', async () => {
    let late: (value: unknown) => void = () => {};
    const answers: (() => unknown)[] = [
      () => new Promise((resolve) => (late = resolve)),
      () => ({ cursor: 'n1', events: [{ id: 'w5', at: '2026-05-01T10:00:00Z', text: 'new' }] }),
    ];
    shell.answer('api_get', () => answers.shift()!());
    renderInWorkspace(<WorkFeed />, { store: storeValue({ people }) });
    await pass(0);
    fireEvent.change(screen.getByLabelText('Person or agent'), { target: { value: 'person:2' } });
    await pass(0);
    late({ cursor: 'old', events: [{ id: 'w1', at: '2026-05-01T10:00:00Z', text: 'old' }] });
    await pass(0);
    expect([...document.querySelectorAll('.feed-row')].map((r) => r.children[1].textContent)).toEqual(['Brindlewick new']);
    expect(feedCalls()[1].args.query).toEqual([['limit', '100'], ['actor', '2']]);
  });

  it('keeps the agents it has seen when a filter changes', async () => {
    const events = [
      { id: 'w1', at: '2026-05-01T10:00:00Z', agent: 'Veldra', text: 'started' },
      { id: 'w2', at: '2026-05-01T10:01:00Z', agent: 'Claude', text: 'started' },
    ];
    shell.answer('api_get', (args) => ({ cursor: 'c', events: JSON.stringify(args).includes('Veldra') ? events.slice(0, 1) : events }));
    renderInWorkspace(<WorkFeed />, { store: storeValue({ people }) });
    await pass(0);
    fireEvent.change(screen.getByLabelText('Person or agent'), { target: { value: 'agent:Veldra' } });
    await pass(0);
    expect(within(screen.getByLabelText('Person or agent')).getAllByRole('option').map((o) => o.textContent)).toEqual(['Everyone', 'Claude', 'Veldra', 'Ann', 'Zoe']);
  });

  it('keeps Agents only across a restart, and says when agents did nothing', async () => {
    shell.answer('api_get', () => ({ cursor: 'c', events: [] }));
    const first = renderInWorkspace(<WorkFeed />);
    await pass(0);
    fireEvent.click(screen.getByText('Agents only'));
    await pass(0);
    expect(screen.getByText('No agent activity yet.')).toBeTruthy();
    first.unmount();
    renderInWorkspace(<WorkFeed />);
    await pass(0);
    expect(screen.getByText('Agents only').getAttribute('aria-pressed')).toBe('true');
    expect(feedCalls().at(-1)!.args.query).toEqual([['limit', '100'], ['agents', '1']]);
  });
});
