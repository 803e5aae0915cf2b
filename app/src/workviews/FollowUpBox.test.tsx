import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { workValue } from '../test/work';
import { newSession, WorkCtx, type WorkSession, type WorkValue } from '../work';
import { FollowUpBox } from './FollowUpBox';
import type { FollowUpResult } from './followUpDrafts';

// The box's words belong to the ticket for as long as the page lives, so each test has a ticket of its own.
let lastTask = 0;
const sessionOfNextTicket = () => ({
  ...newSession({ task_id: ++lastTask, title: 'Fix', project_id: 3, window_path: '/w', agent: 'claude' }),
  agent_name: 'Claude',
});

function show(followUp: WorkValue['followUp'], s: WorkSession = sessionOfNextTicket()) {
  render(
    <WorkCtx.Provider value={workValue({ followUp })}>
      <FollowUpBox s={s} />
    </WorkCtx.Provider>,
  );
  return { box: screen.getByLabelText('Follow-up for the agent') as HTMLTextAreaElement, s };
}

describe('FollowUpBox', () => {
  it.each<[FollowUpResult, string]>([
    ['sent', 'Sent. The answer is recorded on the ticket.'],
    ['reopened', 'The conversation had ended in TKH; it was reopened and your words sent. The answer is recorded on the ticket.'],
    [
      'restarted',
      'The old conversation was no longer open in TKH, and could not be reopened, so a new one started on the ticket with your words.',
    ],
  ])('sends on Ctrl+Enter and says what became of it (%s)', async (result, line) => {
    const followUp = vi.fn(async () => result);
    const { box, s } = show(followUp);
    expect(box.placeholder).toBe('Tell Claude what to do next…');
    fireEvent.input(box, { target: { value: 'Now the tests.' } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    await flush();
    expect(followUp).toHaveBeenCalledWith(s, 'Now the tests.');
    expect(box.value).toBe('');
    expect(screen.getByText(line)).toBeTruthy();
    fireEvent.input(box, { target: { value: 'x' } });
    expect(screen.queryByText(line)).toBeNull();
  });

  it('sends nothing blank, and nothing twice while sending', async () => {
    const answer = deferred<FollowUpResult>();
    const followUp = vi.fn(() => answer.promise);
    const { box } = show(followUp);
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    expect(followUp).not.toHaveBeenCalled();
    fireEvent.input(box, { target: { value: 'Go on' } });
    fireEvent.click(screen.getByText('Send'));
    await flush(1);
    expect(screen.getByText('Sending…').closest('button')!.disabled).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter', metaKey: true });
    expect(followUp).toHaveBeenCalledTimes(1);
    answer.resolve('sent');
    await flush();
  });

  it('keeps the text and shows the failure', async () => {
    const { box } = show(vi.fn(() => Promise.reject({ kind: 'disconnected', message: 'TKH is not connected.' })));
    fireEvent.input(box, { target: { value: 'Go on' } });
    fireEvent.click(screen.getByText('Send'));
    await flush();
    expect(box.value).toBe('Go on');
    expect(screen.getByRole('alert').textContent).toBe('TKH is not connected.');
  });

  it("keeps the ticket's words and its send under way in the box drawn next, and no other ticket's box", async () => {
    const answer = deferred<FollowUpResult>();
    const followUp = vi.fn(() => answer.promise);
    const { box: first, s } = show(followUp);
    fireEvent.input(first, { target: { value: 'Now the docs.' } });
    cleanup();
    const { box: again } = show(followUp, s);
    expect(again.value).toBe('Now the docs.');
    fireEvent.click(screen.getByText('Send'));
    cleanup();
    const { box: whileSending } = show(followUp, s);
    expect(whileSending.value).toBe('Now the docs.');
    expect(whileSending.readOnly).toBe(true);
    expect(screen.getByText('Sending…').closest('button')!.disabled).toBe(true);
    fireEvent.keyDown(whileSending, { key: 'Enter', ctrlKey: true });
    answer.resolve('sent');
    await flush();
    expect(followUp.mock.calls).toEqual([[s, 'Now the docs.']]);
    expect(whileSending.value).toBe('');
    expect(screen.getByText('Sent. The answer is recorded on the ticket.')).toBeTruthy();
    cleanup();
    expect(show(followUp).box.value).toBe('');
  });
});
