import { act, fireEvent, render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeskStatus, Settings } from '../api';
import { flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { type WorkFields, workValue } from '../test/work';
import { WorkCtx } from '../work';
import { AutopilotSettings } from './AutopilotSettings';
import { DeskLine, DeskShareLine } from './DeskLines';
import { TicketWorkSettings } from './TicketWorkSettings';
import type { SettingsCopy } from './useSettingsCopy';

let shell: FakeShell;
let stored: Settings;

beforeEach(() => {
  shell = installFakeShell();
  stored = { desk_label: 'Studio', autopilot: { mode: 'idle', idle_minutes: 15, max_runs: 2, finish_running: true, board: null } };
  shell.answer('settings_get', () => structuredClone(stored));
  shell.answer('settings_set', ({ settings }) => (stored = settings));
  shell.answer('desk_announce', () => ({}));
  shell.answer('idle_status', () => ({ seconds: 150, method: 'x11' }));
  shell.answer('api_get', () => [{ id: 4, name: 'Sprint' }]);
});

const announces = () => shell.calls.filter((c) => c.cmd === 'desk_announce');

async function showAutopilot(settings: Settings = stored) {
  const onSaved = vi.fn();
  const view = render(<AutopilotSettings settings={settings} orgLabel="Marsh Vale" onSaved={onSaved} />);
  await act(() => flush());
  return { onSaved, view };
}

describe('AutopilotSettings', () => {
  it('saves a mode at once over the stored settings and announces the desk', async () => {
    const { onSaved } = await showAutopilot();
    expect(screen.getByText('Idle time is read from x11; you have been idle 3 min.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'On' }));
    await act(() => flush());
    expect(stored).toEqual({ desk_label: 'Studio', autopilot: { mode: 'on', idle_minutes: 15, max_runs: 2, finish_running: true, board: null } });
    expect(onSaved).toHaveBeenCalledWith(stored);
    expect(announces()).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'On' }).getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['500', 240],
    ['', 1],
  ])('clamps the idle minutes typed as "%s" to %d when the field is left', async (typed, saved) => {
    await showAutopilot();
    const input = screen.getByLabelText('Idle for (minutes)') as HTMLInputElement;
    fireEvent.input(input, { target: { value: typed } });
    expect(input.value).toBe(typed);
    expect(shell.calls.filter((c) => c.cmd === 'settings_set')).toHaveLength(0);
    fireEvent.blur(input);
    await act(() => flush());
    expect((stored.autopilot as { idle_minutes: number }).idle_minutes).toBe(saved);
  });

  it('puts the fields back and shows why when the save fails, announcing nothing', async () => {
    shell.answer('settings_set', () => Promise.reject({ kind: 'app', message: 'disk full' }));
    await showAutopilot();
    fireEvent.click(screen.getByRole('button', { name: 'Off' }));
    await act(() => flush());
    expect(screen.getByRole('alert').textContent).toBe('disk full');
    expect(screen.getByRole('button', { name: 'When I am idle' }).getAttribute('aria-pressed')).toBe('true');
    expect(announces()).toHaveLength(0);
  });

  it('asks for a scope while the chosen board is gone', async () => {
    await showAutopilot({ autopilot: { mode: 'on', board: 9 } });
    expect(screen.getByRole('combobox').getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByRole('option', { name: 'Pick a scope…' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('The board this computer worked from was deleted. Autopilot is paused until you pick a scope.');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '4' } });
    await act(() => flush());
    expect((stored.autopilot as { board: number }).board).toBe(4);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cannot be set to idle mode where idle time cannot be read, and states the hard stops', async () => {
    shell.answer('idle_status', () => Promise.reject(new Error('no probe')));
    await showAutopilot();
    expect((screen.getByRole('button', { name: 'When I am idle' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('This computer cannot report idle time; use On or Off.')).toBeTruthy();
    expect(screen.getByText(/^Hard stops, whatever is set here: Never deploys · Never moves a ticket to Done · Never touches owner-todo tickets\./)).toBeTruthy();
  });
});

const desk = (fields: Partial<DeskStatus>): DeskStatus => ({
  name: 'Studio',
  accepts_requests: true,
  shared: false,
  share_error: null,
  id: 1,
  last_ok: new Date(2026, 4, 1, 9, 5).getTime(),
  error: null,
  signed_in: true,
  ...fields,
});

function withWork(ui: preact.ComponentChild, fields: WorkFields) {
  return render(<WorkCtx.Provider value={workValue(fields)}>{ui}</WorkCtx.Provider>);
}

describe('DeskLine and DeskShareLine', () => {
  it.each<[Partial<DeskStatus>, string]>([
    [{}, 'Your phone sees this computer as Studio, accepting requests · last told Brindlewick at 09:05.'],
    [{ error: 'HTTP 500', accepts_requests: false }, "Your phone can't see this computer: HTTP 500"],
    [{ last_ok: null }, 'Telling Brindlewick about this computer…'],
  ])('%j', (fields, text) => {
    withWork(<DeskLine />, { desk: desk(fields) });
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it('shows neither line while signed out', () => {
    withWork(
      <>
        <DeskLine />
        <DeskShareLine on />
      </>,
      { desk: desk({ signed_in: false, shared: true }) },
    );
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('announces on "Tell it now", disabled until the call ends', async () => {
    withWork(<DeskLine />, { desk: desk({}) });
    fireEvent.click(screen.getByText('Tell it now'));
    expect((screen.getByText('Tell it now') as HTMLButtonElement).disabled).toBe(true);
    await act(() => flush());
    expect(announces()).toHaveLength(1);
    expect((screen.getByText('Tell it now') as HTMLButtonElement).disabled).toBe(false);
  });

  it.each<[Partial<DeskStatus>, boolean, string | null]>([
    [{ shared: true }, true, 'Offered to the organization. Requests from others still need “Accept work requests” on.'],
    [{ shared: true }, false, null],
    [{ share_error: 'Desks are not shared here.' }, true, 'Desks are not shared here.'],
  ])('share line of %j with the switch %s', (fields, on, text) => {
    withWork(<DeskShareLine on={on} />, { desk: desk(fields) });
    expect(screen.queryByRole('status')?.textContent ?? null).toBe(text);
  });
});

describe('TicketWorkSettings', () => {
  const catalog = { agents: [{ id: 'veldra', name: 'Veldra' }, { id: 'claude', name: 'Claude Code' }, { id: 'gone', name: 'Gone', available: false }] };

  function showTicketWork(ticketWork: object) {
    const setS = vi.fn();
    withWork(<TicketWorkSettings s={{ ticket_work: ticketWork } as unknown as SettingsCopy} setS={setS} />, { catalog });
    return setS;
  }

  it('offers reliance and the brief option with the routing agent, and writes every value back on a change', () => {
    const setS = showTicketWork({ agent: 'veldra', reliance: 4, model: 'opus', effort: 'high', claudeLead: true });
    expect(screen.getByText(/^Now: Veldra · Claude · Opus · high\./)).toBeTruthy();
    expect(screen.getAllByRole('option').map((o) => o.textContent).slice(0, 3)).toEqual(['TKH’s default', 'Veldra', 'Claude Code']);
    fireEvent.change(screen.getByLabelText('Model'), { target: { value: 'haiku' } });
    expect(setS).toHaveBeenCalledWith({ ticket_work: { agent: 'veldra', reliance: 4, model: 'haiku', effort: 'high', claudeLead: true } });
  });

  it('leaves out reliance for another agent and lists a chosen agent the catalogue lacks', () => {
    showTicketWork({ agent: 'codex', reliance: 2, model: '', effort: '', claudeLead: false });
    expect(screen.queryByLabelText('Reliance')).toBeNull();
    expect(screen.getByRole('option', { name: 'codex' })).toBeTruthy();
    expect(screen.getByText(/^Now: codex\. Saved/)).toBeTruthy();
  });

  it('shows each problem of the stored values', () => {
    showTicketWork({ agent: 'veldra', reliance: 9, model: 'opus', effort: 'high', claudeLead: true });
    expect(screen.getByRole('alert').textContent).toBe('The reliance stop is 0 to 5 (5 is Auto).');
  });
});
