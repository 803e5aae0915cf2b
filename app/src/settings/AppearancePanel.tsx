// The page's theme: kept in local storage, never among the native settings.
import { useState } from 'preact/hooks';
import { applyTheme, readTheme, themeStorageKey, type ThemeChoice } from '../theme';
import { SettingsPanel } from './parts';

const themeChoices: readonly (readonly [ThemeChoice, string])[] = [
  ['system', 'Like the system'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

/** Storage the web view refuses only loses the choice at the next start; it still applies now. */
function storeTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(themeStorageKey, choice);
  } catch (refusal) {
    console.warn('theme not kept for the next start:', String(refusal));
  }
}

export function AppearancePanel() {
  const [theme, setTheme] = useState(readTheme);
  const choose = (choice: ThemeChoice) => {
    setTheme(choice);
    storeTheme(choice);
    applyTheme(choice);
  };
  return (
    <SettingsPanel title="Appearance">
      <div class="segmented">
        {themeChoices.map(([choice, label]) => (
          <button key={choice} type="button" class={theme === choice ? 'on' : ''} onClick={() => choose(choice)}>
            {label}
          </button>
        ))}
      </div>
    </SettingsPanel>
  );
}
