import { fireEvent, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { renderInWorkspace, storeValue } from '../test/storeAndNav';
import { workValue } from '../test/work';
import { WorkCtx, type ServerRunRecord } from '../work';
import { RunActions } from './RunActions';

let shell: FakeShell;
const run: ServerRunRecord = { id: 30, status: 'running', desk: 'Studio', started_by: 5 };

beforeEach(() => {
  shell = installFakeShell();
  localStorage.clear();
});

afterEach(() => vi.restoreAllMocks());

function show(me: object | null, record: ServerRunRecord = run) {
  const work = workValue({ refreshRemote: vi.fn() });
  renderInWorkspace(
    <WorkCtx.Provider value={work}>
      <RunActions run={record} />
    </WorkCtx.Provider>,
    { store: storeValue({ me: me as never }) },
  );
  return work;
}

const writes = () => shell.calls.filter((c) => c.cmd === 'api_write').map((c) => [c.args.path, c.args.body]);

describe('RunActions', () => {
  it('shows nothing to a person who neither started nor asked for the run and cannot manage', () => {
    show({ id: 9 });
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('refuses a reason with a line break or none, and sends nothing', async () => {
    show({ id: 5 });
    fireEvent.click(screen.getByText('Cancel run'));
    const field = screen.getByLabelText('Why cancel?');
    expect(document.activeElement).toBe(field);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('Give a reason in one line: it is kept on the run.');
    await flush();
    expect(writes()).toEqual([]);
  });

  it('cancels with the reason, says so and reads the open runs again', async () => {
    shell.answer('api_write', () => ({ id: 30, status: 'cancelled' }));
    const work = show({ id: 5 });
    fireEvent.click(screen.getByText('Cancel run'));
    fireEvent.input(screen.getByLabelText('Why cancel?'), { target: { value: 'Wrong workspace' } });
    fireEvent.click(screen.getAllByText('Cancel run').at(-1)!);
    await flush();
    expect(writes()).toEqual([['/api/work/30/', { status: 'cancelled', summary: 'Wrong workspace' }]]);
    expect(screen.getByText('Cancelled.')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
    expect(work.refreshRemote).toHaveBeenCalled();
  });

  it('shows the refusal in the words for a cancel', async () => {
    shell.answer('api_write', () => Promise.reject({ kind: 'http', status: 403, message: 'HTTP 403' }));
    show({ id: 5 });
    fireEvent.click(screen.getByText('Cancel run'));
    fireEvent.input(screen.getByLabelText('Why cancel?'), { target: { value: 'Not needed' } });
    fireEvent.keyDown(screen.getByLabelText('Why cancel?'), { key: 'Enter' });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      'Only the person who started this run, the person who asked for it, or a manager can cancel it.',
    );
  });

  it('offers the restart only to a person who can manage', () => {
    show({ id: 5 });
    expect(screen.queryByText('Cancel and start again…')).toBeNull();
  });

  describe('the restart form', () => {
    const desks = [
      { id: 1, name: 'Laptop', mine: true, accepts_requests: true, online: false, last_seen: '2026-03-01T10:00:00Z' },
      {
        id: 2,
        name: 'Studio',
        mine: true,
        accepts_requests: true,
        online: true,
        last_seen: '2026-03-01T09:00:00Z',
        folders: [{ name: 'app', path: '/w/app', remote: '', projects: [3] }],
      },
    ];

    async function openRestart(listed: unknown = desks) {
      shell.answer('api_get', ({ path }) => (path === '/api/desks/' ? listed : []));
      const work = show(manager);
      fireEvent.click(screen.getByText('Cancel and start again…'));
      expect(screen.getByText('Reading your desks…')).toBeTruthy();
      await flush();
      return work;
    }

    const manager = { id: 9, quibb_permissions: ['vrel:manage'] };

    it('picks the usable desk, offers its folders, and asks it to start again with the same key after a network failure', async () => {
      localStorage.setItem('brindle.phone.lastDesk', '#1');
      await openRestart();
      const deskSelect = screen.getByLabelText('Work on') as HTMLSelectElement;
      expect(deskSelect.value).toBe('#2');
      expect([...deskSelect.options].map((o) => [o.textContent, o.disabled])).toEqual([
        ['Studio', false],
        ['Laptop (not running now)', true],
      ]);
      fireEvent.change(screen.getByLabelText('The folder on Studio to work in'), { target: { value: '/w/app' } });
      fireEvent.input(screen.getByLabelText('Why start again?'), { target: { value: 'Wrong workspace' } });
      shell.answer('api_write', () => Promise.reject({ kind: 'network', status: 0, message: 'down' }));
      fireEvent.click(screen.getByText('Cancel and start again'));
      await flush();
      shell.answer('api_write', () => ({ cancelled: true, request: { desk: 'Studio' } }));
      fireEvent.click(screen.getByText('Cancel and start again'));
      await flush();
      const [[path, first], [, second]] = writes() as [string, Record<string, unknown>][];
      expect(path).toBe('/api/work/30/restart/');
      expect(first).toEqual({
        desk: 'Studio',
        desk_id: 2,
        summary: 'Wrong workspace',
        key: first.key,
        agent: '',
        reliance: null,
        model: '',
        effort: '',
        folder: '/w/app',
      });
      expect(second.key).toBe(first.key);
      expect(
        screen.getByText('Cancelled. Asked Studio to start this ticket again; it shows here as a new run once the desk picks it up.'),
      ).toBeTruthy();
      expect(localStorage.getItem('brindle.phone.lastDesk')).toBe('#2');
    });

    it('says when no desk is announced, and asks for a desk before sending', async () => {
      await openRestart([]);
      expect(
        screen.getByText('No desk is announced. Open Brindlewick Desktop on a computer, signed in, with “Accept work requests from my phone” on.'),
      ).toBeTruthy();
      expect((screen.getByText('Cancel and start again') as HTMLButtonElement).disabled).toBe(true);
      fireEvent.input(screen.getByLabelText('Why start again?'), { target: { value: 'Stuck' } });
      fireEvent.keyDown(screen.getByLabelText('Why start again?'), { key: 'Enter' });
      expect(screen.getByRole('alert').textContent).toBe('Choose a desk to ask.');
      expect(writes()).toEqual([]);
    });

    it('reads the desks and says the restart was asked when the local storage refuses', async () => {
      vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
        throw new Error('denied');
      });
      vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new Error('full');
      });
      await openRestart();
      fireEvent.input(screen.getByLabelText('Why start again?'), { target: { value: 'Stuck' } });
      shell.answer('api_write', () => ({ cancelled: true }));
      fireEvent.click(screen.getByText('Cancel and start again'));
      await flush();
      expect(screen.getByText('Cancelled. Asked Studio to start this ticket again; it shows here as a new run once the desk picks it up.')).toBeTruthy();
    });

    it('shows a refused restart in its own words and makes a new key for the next try', async () => {
      await openRestart();
      fireEvent.input(screen.getByLabelText('Why start again?'), { target: { value: 'Stuck' } });
      shell.answer('api_write', () => Promise.reject({ kind: 'http', status: 403, message: 'HTTP 403' }));
      fireEvent.click(screen.getByText('Cancel and start again'));
      await flush();
      expect(screen.getByRole('alert').textContent).toBe(
        'Stopping a run and asking a desk to start it again needs the manage permission in Brindlewick. The person who started it can still cancel it.',
      );
      fireEvent.click(screen.getByText('Cancel and start again'));
      await flush();
      const [[, first], [, second]] = writes() as [string, Record<string, unknown>][];
      expect(second.key).not.toBe(first.key);
    });
  });

  it('closes the form with Escape and "Keep it"', () => {
    show({ id: 5 });
    fireEvent.click(screen.getByText('Cancel run'));
    fireEvent.keyDown(screen.getByLabelText('Why cancel?'), { key: 'Escape' });
    expect(screen.queryByLabelText('Why cancel?')).toBeNull();
    fireEvent.click(screen.getByText('Cancel run'));
    fireEvent.click(screen.getByText('Keep it'));
    expect(screen.queryByLabelText('Why cancel?')).toBeNull();
  });
});
