import { act, render } from '@testing-library/preact';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { RunningTime } from './RunningTime';

const start = Date.parse('2026-03-02T10:00:00Z');
const from = new Date(start).toISOString();

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const pass = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

/** Lets time pass a millisecond at a time until the first clock changes its text. */
function passUntilTheFirstClockTicks(shown: () => (string | null)[]) {
  const before = shown()[0];
  for (let ms = 0; ms < 2000 && shown()[0] === before; ms++) pass(1);
}

it('ticks the clocks of one place in one frame, and those of another place in a frame after it, with the same time', () => {
  vi.setSystemTime(start + 5000);
  render(
    <>
      <RunningTime from={from} />
      <RunningTime from={from} place="transcript" />
      <RunningTime from={from} place="transcript" />
    </>,
  );
  const shown = () => [...document.querySelectorAll('.run-clock')].map((clock) => clock.textContent);
  expect(shown()).toEqual(['5 s', '5 s', '5 s']);
  for (const [before, after] of [['5 s', '6 s'], ['6 s', '7 s']]) {
    passUntilTheFirstClockTicks(shown);
    expect(shown()).toEqual([after, before, before]);
    pass(50);
    expect(shown()).toEqual([after, after, after]);
  }
});

it('does not read a clock that went away before its frame came', () => {
  vi.setSystemTime(start + 5000);
  const view = render(
    <>
      <RunningTime from={from} />
      <RunningTime from={from} place="transcript" />
    </>,
  );
  const shown = () => [...document.querySelectorAll('.run-clock')].map((clock) => clock.textContent);
  passUntilTheFirstClockTicks(shown);
  view.rerender(<RunningTime from={from} />);
  expect(() => pass(50)).not.toThrow();
  expect(shown()).toEqual(['6 s']);
});
