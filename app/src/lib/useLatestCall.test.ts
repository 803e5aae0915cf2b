import { renderHook } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { useLatestCall } from './useLatestCall';

/** A command whose every call waits on a reply the test gives, by the call's name. */
function pendingCommand() {
  const replies = new Map<string, ReturnType<typeof deferred<string>>>();
  const command = (name: string) => {
    const reply = deferred<string>();
    replies.set(name, reply);
    return reply.promise;
  };
  return { command, reply: (name: string) => replies.get(name)! };
}

function setup() {
  const { command, reply } = pendingCommand();
  const onAnswer = vi.fn();
  const onFailure = vi.fn();
  const hook = renderHook(() => useLatestCall(command, onAnswer, onFailure));
  return { reply, onAnswer, onFailure, hook, latest: () => hook.result.current };
}

describe('useLatestCall', () => {
  it('hands on the answer with the arguments of its call', async () => {
    const { reply, onAnswer, onFailure, latest } = setup();
    latest().call('first');
    reply('first').resolve('one');
    await flush();
    expect(onAnswer.mock.calls).toEqual([['one', 'first']]);
    expect(onFailure).not.toHaveBeenCalled();
  });

  it('ignores a slower earlier call that answers after a later one', async () => {
    const { reply, onAnswer, latest } = setup();
    latest().call('earlier');
    latest().call('later');
    reply('later').resolve('new');
    await flush();
    reply('earlier').resolve('old');
    await flush();
    expect(onAnswer.mock.calls).toEqual([['new', 'later']]);
  });

  it('ignores an earlier call that answers first, and waits for the later one', async () => {
    const { reply, onAnswer, latest } = setup();
    latest().call('earlier');
    latest().call('later');
    reply('earlier').resolve('old');
    await flush();
    expect(onAnswer).not.toHaveBeenCalled();
    reply('later').resolve('new');
    await flush();
    expect(onAnswer.mock.calls).toEqual([['new', 'later']]);
  });

  it('ignores the failure of a stale call and hands on the failure of the latest', async () => {
    const { reply, onAnswer, onFailure, latest } = setup();
    latest().call('earlier');
    latest().call('later');
    reply('earlier').reject('timed out');
    reply('later').reject('refused');
    await flush();
    expect(onFailure.mock.calls).toEqual([['refused', 'later']]);
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it('ignores replies that arrive after unmounting', async () => {
    const { reply, onAnswer, onFailure, hook, latest } = setup();
    latest().call('answers');
    latest().call('fails');
    hook.unmount();
    reply('answers').resolve('late');
    reply('fails').reject('late');
    await flush();
    expect(onAnswer).not.toHaveBeenCalled();
    expect(onFailure).not.toHaveBeenCalled();
  });

  it('drops the call under way when told, and counts the next call again', async () => {
    const { reply, onAnswer, latest } = setup();
    latest().call('dropped');
    latest().drop();
    reply('dropped').resolve('late');
    await flush();
    expect(onAnswer).not.toHaveBeenCalled();
    latest().call('next');
    reply('next').resolve('fresh');
    await flush();
    expect(onAnswer.mock.calls).toEqual([['fresh', 'next']]);
  });

  it('uses the handlers of the latest render and keeps one handle across renders', async () => {
    const { command, reply } = pendingCommand();
    const seen: string[] = [];
    const labelled = ({ label }: { label: string }) =>
      useLatestCall(command, (value) => seen.push(`${label}:${value}`));
    const hook = renderHook(labelled, { initialProps: { label: 'first render' } });
    const handle = hook.result.current;
    handle.call('slow');
    hook.rerender({ label: 'second render' });
    expect(hook.result.current).toBe(handle);
    reply('slow').resolve('answer');
    await flush();
    expect(seen).toEqual(['second render:answer']);
  });

  // An unhandled rejection would fail the run.
  it('swallows a failure when nobody handles it', async () => {
    const { command, reply } = pendingCommand();
    const hook = renderHook(() => useLatestCall(command, () => {}));
    hook.result.current.call('unhandled');
    reply('unhandled').reject('refused');
    await flush();
  });
});
