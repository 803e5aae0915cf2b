import { fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pass } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { program, project, renderInWorkspace, storeValue, ticket } from '../test/storeAndNav';
import { workValue } from '../test/work';
import { WorkCtx } from '../work';
import { AskDeskSection } from './AskDeskSection';

let shell: FakeShell;
let requestState: () => unknown;
let runs: unknown[];
let asks: () => unknown;

const desks = [
  { id: 1, name: 'Studio', mine: true, accepts_requests: true, online: true, last_seen: '2026-05-01T10:00:00Z' },
  { id: 2, name: 'Tower', mine: true, accepts_requests: false, online: true },
];
const t = ticket(7, { key: 'HBR-7', task_project_id: 3 });
const store = storeValue({ me: { id: 1 }, programs: [program(1, 'HBR', 'Harbour', [project(3, 'Web')])] });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-05-01T10:00:00Z'));
  localStorage.clear();
  shell = installFakeShell();
  requestState = () => ({ state: 'asked' });
  runs = [];
  asks = () => ({ id: 55, desk: 'Studio', requested_at: '2026-05-01T10:00:00Z' });
  shell.answer('api_get', ({ path }) => {
    if (path === '/api/desks/') return desks;
    if (path === '/api/work/') return { results: runs };
    if (path === '/api/tickets/7/work/requests/55/') return requestState();
    return [];
  });
  shell.answer('api_write', ({ path }) => {
    if (path === '/api/tickets/7/work/requests/') return asks();
    return requestState();
  });
});

afterEach(() => vi.useRealTimers());

async function show() {
  renderInWorkspace(
    <WorkCtx.Provider value={workValue({})}>
      <AskDeskSection t={t} />
    </WorkCtx.Provider>,
    { store },
  );
  await pass(0);
}

const requestCalls = () => shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path === '/api/tickets/7/work/requests/');
const stateReads = () => shell.calls.filter((c) => c.args.path === '/api/tickets/7/work/requests/55/');

describe('AskDeskSection', () => {
  it('asks the usable desk, remembers the ask, and follows it every 3 s until a run shows', async () => {
    await show();
    expect(screen.getByRole('option', { name: 'Tower (“Accept work requests from my phone” is off on it)' })).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    expect(requestCalls()[0].args.body).toMatchObject({ desk: 'Studio', desk_id: 1, agent: '', model: '', effort: '', reliance: null });
    expect(requestCalls()[0].args.body.key).toMatch(/^phone-7-/);
    expect(JSON.parse(localStorage.getItem('brindle.phone.asked')!)).toEqual([{ task: 7, desk: 'Studio', at: '2026-05-01T10:00:00Z', id: 55 }]);
    expect(localStorage.getItem('brindle.phone.lastDesk')).toBe('#1');
    expect(screen.getByText(/^Asked Studio · waiting for it to pick this up/)).toBeTruthy();
    requestState = () => ({ state: 'seen' });
    await pass(3_000);
    expect(screen.getByText('Studio is starting it · TKH, the folder, the conversation')).toBeTruthy();
    runs = [{ id: 9, desk: 'Studio', status: 'running', agent_name: 'Veldra', started_at: '2026-05-01T10:00:04Z' }];
    await pass(3_000);
    expect(screen.getByText('Running on Studio')).toBeTruthy();
    const reads = stateReads().length;
    await pass(3_000);
    expect(stateReads()).toHaveLength(reads);
    await pass(12_000);
    expect(stateReads().length).toBeGreaterThan(reads);
  });

  it('says a request nobody picked up in 10 minutes was not started, stops following and offers Ask again', async () => {
    localStorage.setItem('brindle.phone.asked', JSON.stringify([{ task: 7, desk: 'Studio', at: '2026-05-01T09:49:00Z', id: 55 }]));
    await show();
    expect(screen.getByText("Studio didn't start it.")).toBeTruthy();
    expect(screen.getByText('Ask again')).toBeTruthy();
    const reads = stateReads().length;
    await pass(60_000);
    expect(stateReads()).toHaveLength(reads);
  });

  it('shows the new state without an error when the cancel finds the request moved on (409)', async () => {
    localStorage.setItem('brindle.phone.asked', JSON.stringify([{ task: 7, desk: 'Studio', at: '2026-05-01T10:00:00Z', id: 55 }]));
    await show();
    shell.answer('api_write', () => Promise.reject({ kind: 'http', status: 409, message: 'Conflict', detail: { detail: 'Already started.' } }));
    requestState = () => ({ state: 'failed', reason: 'No folder for Web.' });
    fireEvent.click(screen.getByText('Cancel request'));
    await pass(0);
    expect(screen.getByText("Studio couldn't start it")).toBeTruthy();
    expect(screen.getByText('No folder for Web.')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('withdraws the request on cancel', async () => {
    localStorage.setItem('brindle.phone.asked', JSON.stringify([{ task: 7, desk: 'Studio', at: '2026-05-01T10:00:00Z', id: 55 }]));
    await show();
    requestState = () => ({ state: 'cancelled' });
    fireEvent.click(screen.getByText('Cancel request'));
    await pass(0);
    expect(shell.calls.find((c) => c.args.path === '/api/tickets/7/work/requests/55/state/')?.args.body).toEqual({ state: 'cancelled' });
    expect(screen.getByText('You withdrew the request')).toBeTruthy();
  });

  it('sends the same key again after a network failure, and a new one after a 4xx', async () => {
    await show();
    asks = () => Promise.reject({ kind: 'network', message: 'down' });
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    asks = () => Promise.reject({ kind: 'http', status: 403, message: 'Forbidden' });
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    expect(screen.getByRole('alert').textContent).toBe('Asking a desk needs the manage permission in Brindlewick, or a personal key that has it.');
    vi.setSystemTime(new Date('2026-05-01T10:00:01Z'));
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    const keys = requestCalls().map((c) => c.args.body.key);
    expect(keys[0]).toBe(keys[1]);
    expect(keys[2]).toBe(keys[1]);
    expect(keys[3]).not.toBe(keys[2]);
  });

  it('sends a reliance stop as its number', async () => {
    await show();
    fireEvent.change(screen.getByLabelText('Reliance'), { target: { value: '4' } });
    fireEvent.click(screen.getByText('Ask a desk to work this'));
    await pass(0);
    expect(requestCalls()[0].args.body.reliance).toBe(4);
  });

  it('offers the desks alone when one can be asked, and a first empty choice that says so when none can', async () => {
    await show();
    const workOn = () => [...screen.getByLabelText('Work on').querySelectorAll('option')].map((o) => o.textContent);
    expect(workOn()).toEqual(['Studio', 'Tower (“Accept work requests from my phone” is off on it)']);
    shell.answer('api_get', ({ path }) => (path === '/api/desks/' ? [desks[1]] : []));
    fireEvent.click(screen.getByText('Refresh desks'));
    await pass(0);
    expect(workOn()).toEqual(['No desk can be asked now', 'Tower (“Accept work requests from my phone” is off on it)']);
  });

  it('clears the error of a failed desks read once a read succeeds', async () => {
    shell.answer('api_get', () => Promise.reject({ kind: 'network', message: 'down' }));
    await show();
    expect(screen.getByRole('alert')).toBeTruthy();
    shell.answer('api_get', ({ path }) => (path === '/api/desks/' ? desks : []));
    fireEvent.click(screen.getByText('Look again'));
    await pass(0);
    expect(screen.getByText('Ask a desk to work this')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the actions and stale mark of the person’s own running run, asked from anywhere', async () => {
    const own = { id: 31, desk: 'Studio', status: 'running', stale: true, agent_name: 'Veldra', started_by: 1, started_at: '2026-04-30T10:00:00Z', last_event_at: '2026-04-30T10:00:00Z' };
    renderInWorkspace(
      <WorkCtx.Provider value={workValue({})}>
        <AskDeskSection t={{ ...t, work_sessions: [own] }} />
      </WorkCtx.Provider>,
      { store },
    );
    await pass(0);
    expect(screen.getByText('Cancel run')).toBeTruthy();
    expect(document.querySelector('.work-offline')).toBeTruthy();
  });

  it('draws the form for a desk whose folders name no projects', async () => {
    const listed = [{ ...desks[0], folders: [{ name: 'web', path: '/w/web', remote: '' }, null, { path: 5 }] }];
    shell.answer('api_get', ({ path }) => (path === '/api/desks/' ? listed : []));
    await show();
    expect([...screen.getByLabelText('The folder on Studio to work in').querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      'Choose a folder…',
      'web · /w/web',
    ]);
  });

  it('explains how to announce a desk when there is none', async () => {
    shell.answer('api_get', () => []);
    await show();
    expect(screen.getByText(/^None of your computers has announced itself as a desk\./)).toBeTruthy();
    expect(screen.getByText('Look again')).toBeTruthy();
  });
});
