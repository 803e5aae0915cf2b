// The theme choice lives only in the page: kept in local storage, expressed on the root element.

export type ThemeChoice = 'system' | 'light' | 'dark';

export const themeStorageKey = 'brindle.theme';

export function readTheme(): ThemeChoice {
  const stored = localStorage.getItem(themeStorageKey);
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

/** "system" leaves the palette to the operating system's preference. */
export function applyTheme(choice: ThemeChoice): void {
  const root = document.documentElement;
  if (choice === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', choice);
}
