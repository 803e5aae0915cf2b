// The theme choice lives only in the page: kept in local storage, expressed on the root element.

export type ThemeChoice = 'system' | 'light' | 'dark';

export const themeStorageKey = 'brindle.theme';

export function readTheme(): ThemeChoice {
  const stored = storedTheme();
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

/** Nothing when the web view refuses local storage: the page still starts, following the system. */
function storedTheme(): string | null {
  try {
    return localStorage.getItem(themeStorageKey);
  } catch {
    return null;
  }
}

/** "system" leaves the palette to the operating system's preference. */
export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  if (choice === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', choice);
}
