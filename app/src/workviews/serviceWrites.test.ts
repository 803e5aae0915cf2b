// The work requests and restarts the page builds pass the native side's checks.
import { describe, expect, it } from 'vitest';
import { api } from '../api';
import { installFakeShell } from '../test/fakeShell';
import { expectNativeAccepts, nativeVerdictsOf } from '../test/nativeChecks';
import { askOptions, restartBody } from './runRecord';

const studio = { name: 'Studio', id: 4, byId: true };
const fullChoice = { agent: 'veldra', reliance: 4, model: 'opus', effort: 'high' };

describe('the native checks take', () => {
  it('the work requests of the Ask section, with and without run settings, folder and desk id', async () => {
    await expectNativeAccepts(installFakeShell(), () => [
      api.work.request(7, 'Studio', askOptions({ desk: studio, folder: '/w/app', choice: fullChoice, key: 'phone-7-abc-1' })),
      api.work.request(7, 'Studio', askOptions({ desk: { ...studio, byId: false }, folder: '', choice: {}, key: 'phone-7-abc-2' })),
      ...[0, 5].map((reliance) => api.work.request(7, 'Studio', askOptions({ desk: studio, folder: '', choice: { reliance }, key: 'phone-7-abc-3' }))),
    ]);
  });

  it('the restarts and cancels of a run', async () => {
    await expectNativeAccepts(installFakeShell(), () => [
      api.work.restart(30, restartBody({ desk: studio, folder: '/w/app', choice: fullChoice, reason: 'Wrong workspace', key: 'restart-30-abc-1' })),
      api.work.restart(30, restartBody({ desk: { ...studio, byId: false }, folder: '', choice: {}, reason: 'Stuck', key: 'restart-30-abc-2' })),
      api.work.cancel(30, 'Closed as abandoned from the Work tab'),
    ]);
  });

  it('no text for a reliance stop', async () => {
    const [[verdict]] = await nativeVerdictsOf(installFakeShell(), () => [api.work.request(7, 'Studio', { reliance: '4' as unknown as number })]);
    expect(verdict).toBe("a work request's reliance is a stop from 0 to 5, or null");
  });
});
