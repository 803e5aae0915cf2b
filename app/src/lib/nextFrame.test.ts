import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextFrame } from './nextFrame';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** How many ms pass before nextFrame resolves, checked each ms up to a limit. */
async function msUntilResolved(limit = 500): Promise<number | null> {
  let resolved = false;
  void nextFrame().then(() => (resolved = true));
  for (let ms = 0; ms <= limit; ms++) {
    await vi.advanceTimersByTimeAsync(ms === 0 ? 0 : 1);
    if (resolved) return ms;
  }
  return null;
}

describe('nextFrame', () => {
  it.each([
    { when: 'frames come', frames: true, ms: 16 },
    { when: 'no frame comes, as in a hidden window', frames: false, ms: 100 },
  ])('resolves once, at the next frame or after 100 ms: $when', async ({ frames, ms }) => {
    if (!frames) vi.stubGlobal('requestAnimationFrame', () => 1);
    expect(await msUntilResolved()).toBe(ms);
  });

  it('leaves no timer or frame behind once resolved', async () => {
    await msUntilResolved();
    expect(vi.getTimerCount()).toBe(0);
  });
});
