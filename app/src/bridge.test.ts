import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from './test/fakeShell';
import { appVersion, invoke, listen, notificationsAllowed, openDialog, showNotification } from './bridge';

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('invoke', () => {
  it('sends an empty object when no arguments are given', async () => {
    shell.answer('settings_get', () => ({ poll_seconds: 30 }));
    await expect(invoke('settings_get')).resolves.toEqual({ poll_seconds: 30 });
    expect(shell.calls).toEqual([{ cmd: 'settings_get', args: {} }]);
  });

  it('rejects with the error value unchanged', async () => {
    const apiError = { kind: 'http', status: 404, message: 'not found' };
    shell.answer('api_get', () => {
      throw apiError;
    });
    await expect(invoke('api_get', { path: '/api/x/' })).rejects.toBe(apiError);
  });
});

describe('listen', () => {
  it('subscribes for any target and hands the handler the whole event', async () => {
    const seen: unknown[] = [];
    await listen('work:changed', (e) => seen.push(e));
    expect(shell.calls[0]).toMatchObject({
      cmd: 'plugin:event|listen',
      args: { event: 'work:changed', target: { kind: 'Any' } },
    });
    shell.emit('work:changed', [{ id: 's1' }]);
    expect(seen).toEqual([{ event: 'work:changed', id: expect.any(Number), payload: [{ id: 's1' }] }]);
  });

  it('drops the handler at once when unsubscribing, before the shell has answered', async () => {
    let answerUnlisten!: () => void;
    shell.answer('plugin:event|unlisten', () => new Promise<void>((resolve) => (answerUnlisten = resolve)));
    const handler = vi.fn();
    const unsubscribe = await listen('tkh:status', handler);

    const done = unsubscribe();
    shell.emit('tkh:status', { state: 'connected' });
    expect(handler).not.toHaveBeenCalled();

    answerUnlisten();
    await done;
    expect(shell.calls.at(-1)).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'tkh:status', eventId: expect.any(Number) } });
  });
});

describe('openDialog', () => {
  it.each([
    ['a text is the choice', '/home/me/tinkerhaw', '/home/me/tinkerhaw'],
    ['null is no choice', null, null],
    ['a list is no choice', ['/a', '/b'], null],
  ])('%s', async (_name, answer, expected) => {
    shell.answer('plugin:dialog|open', () => answer);
    await expect(openDialog({ title: 'Where is Tinkerhaw (tinkerhaw)?' })).resolves.toBe(expected);
    expect(shell.calls[0].args).toEqual({ options: { title: 'Where is Tinkerhaw (tinkerhaw)?' } });
  });

  it('sends an empty options object when none is given', async () => {
    shell.answer('plugin:dialog|open', () => null);
    await openDialog();
    expect(shell.calls[0].args).toEqual({ options: {} });
  });
});

describe('notifications', () => {
  function stubNotification(permission: NotificationPermission) {
    const made: unknown[][] = [];
    const fake = Object.assign(
      function (this: unknown, ...args: unknown[]) {
        made.push(args);
      },
      { permission, requestPermission: () => Promise.resolve(permission) },
    );
    vi.stubGlobal('Notification', fake);
    return made;
  }

  it.each([
    ['granted', true],
    ['denied', false],
  ] as const)('answers from a settled permission (%s) without asking the shell', async (permission, expected) => {
    stubNotification(permission);
    await expect(notificationsAllowed()).resolves.toBe(expected);
    expect(shell.calls).toEqual([]);
  });

  it('asks the shell while the permission is undecided', async () => {
    stubNotification('default');
    shell.answer('plugin:notification|is_permission_granted', () => true);
    await expect(notificationsAllowed()).resolves.toBe(true);
  });

  it('makes a notification titled by a text, with no body', () => {
    const made = stubNotification('granted');
    showNotification('Work finished');
    expect(made).toEqual([['Work finished']]);
  });

  it('makes a notification from an object with it as the options', () => {
    const made = stubNotification('granted');
    showNotification({ title: 'Work finished', body: 'KRV-12' });
    expect(made).toEqual([['Work finished', { title: 'Work finished', body: 'KRV-12' }]]);
  });
});

it('reads the application version from the shell', async () => {
  shell.answer('plugin:app|version', () => '0.4.1');
  await expect(appVersion()).resolves.toBe('0.4.1');
});
