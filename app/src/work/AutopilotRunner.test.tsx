import { render } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from '../api';
import { StoreCtx } from '../store';
import { pass } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { storeValue } from '../test/storeAndNav';
import { workValue } from '../test/work';
import { AutopilotRunner, ticketLabelNames } from './AutopilotRunner';
import { WorkCtx } from './context';

let shell: FakeShell;
const nextCalls = () => shell.calls.filter((c) => c.cmd === 'api_write' && c.args.path === '/api/work/next/');

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell();
  shell.answer('api_write', () => ({ reason: 'paused' }));
});

afterEach(() => vi.useRealTimers());

const connected = { status: 'connected' } as never;
const desk = { id: 3 } as never;

function runner(autopilot: object) {
  const value = (a: object) => workValue({ settings: { autopilot: a } as unknown as Settings, tkh: connected, desk });
  const ui = (a: object) => (
    <StoreCtx.Provider value={storeValue({ me: { id: 1 } })}>
      <WorkCtx.Provider value={value(a)}>
        <AutopilotRunner />
      </WorkCtx.Provider>
    </StoreCtx.Provider>
  );
  const view = render(ui(autopilot));
  return { change: (a: object) => view.rerender(ui(a)), unmount: view.unmount };
}

describe('AutopilotRunner', () => {
  it('ticks when mounted, then every 30 s; a back-off holds until the settings change', async () => {
    shell.answer('api_write', () => ({ reason: 'empty' }));
    const shown = runner({ mode: 'on' });
    await pass(0);
    expect(nextCalls()).toHaveLength(1);
    expect(nextCalls()[0].args.body).toEqual({ desk_id: 3 });
    await pass(270_000);
    expect(nextCalls()).toHaveLength(1);
    await pass(30_000);
    expect(nextCalls()).toHaveLength(2);
    shown.change({ mode: 'on', max_runs: 3 });
    await pass(0);
    expect(nextCalls()).toHaveLength(3);
  });

  it('asks nothing while off, and at once when switched on', async () => {
    const shown = runner({ mode: 'off' });
    await pass(60_000);
    expect(nextCalls()).toHaveLength(0);
    shown.change({ mode: 'on' });
    await pass(0);
    expect(nextCalls()).toHaveLength(1);
  });

  it('stops ticking when unmounted', async () => {
    shell.answer('api_write', () => ({ reason: 'other' }));
    const shown = runner({ mode: 'on' });
    await pass(30_000);
    expect(nextCalls()).toHaveLength(2);
    shown.unmount();
    await pass(60_000);
    expect(nextCalls()).toHaveLength(2);
  });
});

describe('ticketLabelNames', () => {
  it('names labels listed by id through the store and listed as objects by their name', () => {
    const labels = [{ id: 4, name: 'owner-todo' }, { id: 5, name: 'bug' }];
    expect(ticketLabelNames({ id: 1, labels: [5, 9, { name: 'ui' }] }, labels)).toEqual(['bug', 'ui']);
    expect(ticketLabelNames({ id: 1 }, labels)).toEqual([]);
  });
});
