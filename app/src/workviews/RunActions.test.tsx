import { fireEvent, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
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
});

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
