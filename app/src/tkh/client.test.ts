import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { isTkhError, phoneTkhError, phoneTkhStatus, tkhClientFor } from './client';

describe('isTkhError', () => {
  it.each([
    [{ kind: 'failed', message: 'm' }, true],
    [Object.assign(new Error('still loading'), { kind: 'window-not-ready' }), true],
    [{ kind: 'failed', message: 'm', status: 500 }, false],
    [{ kind: 'failed' }, false],
    [null, false],
    ['failed', false],
  ])('%j', (value, expected) => {
    expect(isTkhError(value)).toBe(expected);
  });
});

describe('tkhClient', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
    for (const cmd of ['tkh_status', 'tkh_connect', 'tkh_launch', 'tkh_request', 'tkh_focus']) {
      shell.answer(cmd, () => ({ from: cmd }));
    }
  });

  it('on a computer calls the five commands, leaving out what is not given', async () => {
    const client = tkhClientFor(false);
    await client.status();
    await client.connect();
    await client.launch('/w');
    await client.launch('/w', true);
    await client.request('projects.list');
    await expect(client.request('agent.open', { w: 'w1' }, 5000)).resolves.toEqual({ from: 'tkh_request' });
    await client.focus();
    await client.focus('w1', 'c1');
    expect(shell.calls).toEqual([
      { cmd: 'tkh_status', args: {} },
      { cmd: 'tkh_connect', args: {} },
      { cmd: 'tkh_launch', args: { folder: '/w', force: false } },
      { cmd: 'tkh_launch', args: { folder: '/w', force: true } },
      { cmd: 'tkh_request', args: { method: 'projects.list', params: {} } },
      { cmd: 'tkh_request', args: { method: 'agent.open', params: { w: 'w1' }, timeoutMs: 5000 } },
      { cmd: 'tkh_focus', args: {} },
      { cmd: 'tkh_focus', args: { w: 'w1', conv: 'c1' } },
    ]);
  });

  it('passes the command’s error on unchanged', async () => {
    shell.answer('tkh_connect', () => {
      throw { kind: 'not-allowed', message: 'no' };
    });
    await expect(tkhClientFor(false).connect()).rejects.toEqual({ kind: 'not-allowed', message: 'no' });
  });

  it('on a phone settles every call without the native side', async () => {
    const client = tkhClientFor(true);
    await expect(client.status()).resolves.toEqual(phoneTkhStatus);
    await expect(client.connect()).resolves.toEqual({
      status: 'not-found', tkh_path: null, hook_file: '', protocol: null, features: [], client: null, error: null,
    });
    for (const call of [() => client.launch('/w'), () => client.request('projects.list'), () => client.focus('w')]) {
      await expect(call()).rejects.toEqual({
        kind: 'failed',
        message: 'TKH runs on a desk, not on the phone. Ask a desk to work this ticket instead.',
      });
    }
    expect(phoneTkhError.kind).toBe('failed');
    expect(shell.calls).toEqual([]);
  });
});
