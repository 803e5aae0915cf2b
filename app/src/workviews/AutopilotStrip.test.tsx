import { render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pass } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { AutopilotStrip } from './AutopilotStrip';

let shell: FakeShell;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
});

afterEach(() => vi.useRealTimers());

describe('AutopilotStrip', () => {
  const desks = [
    { id: 1, name: 'Off desk', autopilot: { mode: 'off' } },
    { id: 2, name: 'Plain' },
    {
      id: 3,
      name: 'Studio',
      autopilot: { mode: 'idle', idle_minutes: 15, idle_seconds: 1250, running: 1, max_runs: 2, failures_in_a_row: 3, fail_limit: 3, spend: '$4', paused_reason: 'three failed runs' },
    },
  ];

  it('shows one line per desk whose autopilot is on, with its paused reason, and keeps it when a read fails', async () => {
    shell.answer('api_get', () => ({ results: desks }));
    render(<AutopilotStrip />);
    await pass(0);
    const strip = screen.getByRole('region', { name: 'Autopilot' });
    expect(strip.textContent).toBe(
      'Autopilot Studio · When idle 15 min · idle 20 min · running 1 of 2 · failures 3 of 3 · spend: $4 · three failed runs',
    );
    shell.answer('api_get', () => Promise.reject(new Error('offline')));
    await pass(30_000);
    expect(screen.getByRole('region', { name: 'Autopilot' }).textContent).toContain('Studio');
  });

  it('shows nothing when no autopilot is on', async () => {
    shell.answer('api_get', () => ({ results: desks.slice(0, 2) }));
    render(<AutopilotStrip />);
    await pass(0);
    expect(screen.queryByRole('region')).toBeNull();
  });
});
