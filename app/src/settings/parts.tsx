// The pieces every panel of the settings screen is made of.
import type { ComponentChildren } from 'preact';
import { ErrorNote } from '../components';

export function SettingsPanel({ title, narrow = false, children }: { title: string; narrow?: boolean; children?: ComponentChildren }) {
  return (
    <section class="panel-card">
      <div class="panel-card-head">
        <h2>{title}</h2>
      </div>
      <div class={narrow ? 'panel-card-body form-narrow' : 'panel-card-body'}>{children}</div>
    </section>
  );
}

interface SwitchProps {
  label: ComponentChildren;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}

export function Switch({ label, checked, disabled = false, onChange }: SwitchProps) {
  return (
    <label class="toggle">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span class="toggle-track" />
      <span>{label}</span>
    </label>
  );
}

/** Each form panel ends with the failure, if any, and the one Save of the whole screen. */
export function SaveRow({ error, saved, onSave }: { error: string; saved: boolean; onSave: () => void }) {
  return (
    <>
      <ErrorNote text={error} />
      <div class="row-start">
        <button type="button" class="btn primary" onClick={onSave}>
          Save
        </button>
        {saved && <span class="faint small">Saved.</span>}
      </div>
    </>
  );
}
