// The pieces every panel of the settings screen is made of.
import type { ComponentChildren, Ref, RefObject } from 'preact';
import { useEffect } from 'preact/hooks';
import { ErrorNote } from '../components';

interface SettingsPanelProps {
  title: string;
  narrow?: boolean;
  panelRef?: Ref<HTMLElement>;
  children?: ComponentChildren;
}

export function SettingsPanel({ title, narrow = false, panelRef, children }: SettingsPanelProps) {
  return (
    <section class="panel-card" ref={panelRef}>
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

/** Brings the panel to the top of the page when `wanted`, and keeps it there while the panels
 * above it fill in, until the person scrolls, types or clicks. */
export function useKeptAtTop(panel: RefObject<HTMLElement>, wanted: boolean) {
  useEffect(() => {
    const element = panel.current;
    const page = element?.parentElement;
    if (!wanted || !element || !page) return;
    const follow = new ResizeObserver(() => element.scrollIntoView({ block: 'start' }));
    follow.observe(page);
    const stop = () => follow.disconnect();
    const doneWith = ['wheel', 'keydown', 'pointerdown', 'touchstart'];
    doneWith.forEach((name) => window.addEventListener(name, stop, { capture: true, once: true }));
    return () => {
      stop();
      doneWith.forEach((name) => window.removeEventListener(name, stop, { capture: true }));
    };
  }, [wanted]);
}
