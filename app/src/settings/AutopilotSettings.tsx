// The "Autopilot" section: each change is saved at once and the desk announced again, so the
// service hears of it before the next claim.
import { useEffect, useState } from 'preact/hooks';
import { api, type IdleStatus, type Settings } from '../api';
import { ErrorNote } from '../components';
import { errorText } from '../errors';
import { boardLostText, hardStops, idleText, isBoardLost, normalizeAutopilot, type AutopilotMode, type AutopilotSettings as Autopilot } from '../work';
import { SettingsPanel, Switch } from './parts';

const idleReadMs = 15_000;
const unreadIdle: IdleStatus = { seconds: null, method: 'none' };

const modes: readonly [AutopilotMode, string][] = [
  ['off', 'Off'],
  ['on', 'On'],
  ['idle', 'When I am idle'],
];

interface SavedBoard {
  id: number;
  name: string;
}

export interface AutopilotSettingsProps {
  settings: Settings;
  orgLabel: string;
  onSaved: (settings: Settings) => void;
}

function useIdleStatus(): IdleStatus | null {
  const [idle, setIdle] = useState<IdleStatus | null>(null);
  useEffect(() => {
    let live = true;
    const read = () => api.desks.idle().then((s) => live && setIdle(s), () => live && setIdle(unreadIdle));
    void read();
    const timer = setInterval(() => void read(), idleReadMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return idle;
}

export function AutopilotSettings({ settings, orgLabel, onSaved }: AutopilotSettingsProps) {
  const given = normalizeAutopilot(settings.autopilot);
  const [edit, setEdit] = useState<Autopilot>(given);
  // The text of a number field while it is typed in; the value is settled when the field is left.
  const [typed, setTyped] = useState<Partial<Record<'idle_minutes' | 'max_runs', string>>>({});
  const [error, setError] = useState('');
  const [boards, setBoards] = useState<SavedBoard[] | null>(null);
  const idle = useIdleStatus();

  useEffect(() => {
    setEdit(normalizeAutopilot(settings.autopilot));
    setTyped({});
  }, [JSON.stringify(settings.autopilot ?? null)]);

  useEffect(() => {
    api.autopilot.boards().then((list) => setBoards(list as unknown as SavedBoard[]), () => setBoards(null));
  }, []);

  const save = async (value: unknown) => {
    const next = normalizeAutopilot(value);
    setEdit(next);
    setTyped({});
    setError('');
    try {
      const current = await api.settings();
      const stored = await api.saveSettings({ ...current, autopilot: { ...next } });
      onSaved(stored);
      void api.desks.announce().catch(() => {});
    } catch (failure) {
      setEdit(given);
      setError(errorText(failure));
    }
  };

  const lost = isBoardLost(edit.board, boards);
  const number = (field: 'idle_minutes' | 'max_runs', label: string, max: number, enabled = true) => (
    <label class="field">
      <span>{label}</span>
      <input
        type="number"
        min={1}
        max={max}
        disabled={!enabled}
        value={typed[field] ?? String(edit[field])}
        onInput={(e) => setTyped((t) => ({ ...t, [field]: e.currentTarget.value }))}
        onBlur={() => typed[field] !== undefined && void save({ ...edit, [field]: Number(typed[field]) || 0 })}
      />
    </label>
  );

  return (
    <SettingsPanel title="Autopilot" narrow>
      <p class="small">
        This computer works agent-ready tickets of {orgLabel} on its own, in TKH, one branch each, and moves each to Review. It needs
        Brindlewick Desktop to be running and TKH to be installed.
      </p>
      <div class="seg-buttons" role="group" aria-label="Autopilot">
        {modes.map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            class="btn ghost small"
            aria-pressed={edit.mode === mode}
            disabled={mode === 'idle' && idle !== null && idle.seconds === null}
            onClick={() => void save({ ...edit, mode })}
          >
            {label}
          </button>
        ))}
      </div>
      {number('idle_minutes', 'Idle for (minutes)', 240, edit.mode === 'idle')}
      <small>{idle === null ? 'Reading idle time…' : idleText(idle.method, idle.seconds)}</small>
      {number('max_runs', 'Run at most (at once)', 4)}
      <div class="field">
        <Switch
          label="Let running work finish when I come back"
          checked={edit.finish_running}
          onChange={(on) => void save({ ...edit, finish_running: on })}
        />
      </div>
      <label class="field">
        <span>Scope</span>
        <select
          aria-invalid={lost}
          value={lost ? 'lost' : String(edit.board ?? '')}
          onChange={(e) => void save({ ...edit, board: e.currentTarget.value === '' ? null : Number(e.currentTarget.value) })}
        >
          {lost && (
            <option value="lost" disabled>
              Pick a scope…
            </option>
          )}
          <option value="">Every agent-ready ticket in {orgLabel}</option>
          {(boards ?? []).map((b) => (
            <option key={b.id} value={String(b.id)}>
              Board: {b.name}
            </option>
          ))}
        </select>
      </label>
      {lost && <ErrorNote text={boardLostText} />}
      <small>
        Hard stops, whatever is set here: {hardStops.join(' · ')}. Spend is capped by the TRUVO gateway’s daily cap; after 3 failed runs in a
        row it stops until you change the mode.
      </small>
      <ErrorNote text={error} />
    </SettingsPanel>
  );
}
