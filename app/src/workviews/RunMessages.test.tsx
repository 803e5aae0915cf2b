import { act, fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { workValue } from '../test/work';
import { WorkCtx, type ServerRunRecord } from '../work';
import { RunMessages } from './RunMessages';
import type { RunMessage } from './runRecord';

let shell: FakeShell;
let messages: RunMessage[];
const run: ServerRunRecord = { id: 30, status: 'running', desk: 'Studio', agent_name: 'Claude' };
const message = (id: number, state: string, fields: Partial<RunMessage> = {}): RunMessage => ({
  id,
  text: `message ${id}`,
  state,
  desk: 'Studio',
  sent_at: new Date().toISOString(),
  ...fields,
});

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  messages = [];
  shell.answer('api_get', ({ path }) => (path === '/api/work/30/messages/' ? messages : []));
});
afterEach(() => vi.useRealTimers());

const wait = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const messageReads = () => shell.calls.filter((c) => c.cmd === 'api_get' && c.args.path === '/api/work/30/messages/').length;
const sends = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => c.args.body);

function show() {
  return renderInWorkspace(
    <WorkCtx.Provider value={workValue({})}>
      <RunMessages run={run} taskId={7} />
    </WorkCtx.Provider>,
    { store: storeValue() },
  );
}

describe('RunMessages', () => {
  it('reads the messages every 10 s while one is queued, and stops once none is', async () => {
    messages = [message(1, 'delivered'), message(2, 'queued')];
    show();
    await wait();
    // Once on opening, and again as the queued state turned on.
    expect(messageReads()).toBe(2);
    await wait(10_000);
    expect(messageReads()).toBe(3);
    messages = [message(1, 'delivered'), message(2, 'refused', { reason: null })];
    await wait(10_000);
    const after = messageReads();
    await wait(30_000);
    expect(messageReads()).toBe(after);
    const list = screen.getByRole('list', { name: 'Messages to this run' });
    expect(list.textContent).toContain('Delivered on Studio');
    expect(list.textContent).toContain('Not delivered: no reason given');
  });

  it('does not poll a list with nothing queued', async () => {
    messages = [message(1, 'delivered')];
    show();
    await wait(60_000);
    expect(messageReads()).toBe(1);
  });

  it('reuses the key after a network failure and makes a new one after a refusal', async () => {
    show();
    await wait();
    const box = screen.getByPlaceholderText('Tell the agent on Studio what to do next…');
    shell.answer('api_write', () => Promise.reject({ kind: 'network', status: 0, message: 'down' }));
    fireEvent.input(box, { target: { value: '  Also fix the logout.  ' } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    await wait();
    fireEvent.click(screen.getByText('Send'));
    await wait();
    shell.answer('api_write', () => Promise.reject({ kind: 'http', status: 409, message: 'HTTP 409' }));
    fireEvent.click(screen.getByText('Send'));
    await wait();
    expect(screen.getByRole('alert').textContent).toBe(
      'Brindlewick refused: only the person who started the run can write to it, and only while its desk accepts requests.',
    );
    shell.answer('api_write', ({ body }) => ({ id: 9, text: body.text, state: 'queued', desk: 'Studio' }));
    fireEvent.click(screen.getByText('Send'));
    await wait();
    const [first, second, third, fourth] = sends();
    expect(first.text).toBe('Also fix the logout.');
    expect(second.key).toBe(first.key);
    expect(third.key).toBe(first.key);
    expect(fourth.key).not.toBe(first.key);
    expect((box as HTMLTextAreaElement).value).toBe('');
    expect(screen.getByRole('list', { name: 'Messages to this run' }).textContent).toContain('Waiting for Studio');
  });

  it('sends nothing for a blank draft', async () => {
    show();
    await wait();
    const box = screen.getByPlaceholderText('Tell the agent on Studio what to do next…');
    fireEvent.input(box, { target: { value: '   ' } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    await wait();
    expect(sends()).toEqual([]);
  });
});
