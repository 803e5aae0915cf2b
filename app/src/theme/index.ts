export { applyTheme, readTheme, themeStorageKey, type ThemeChoice } from './theme';
export { shortcutTable } from './shortcuts';
export { palette } from './palette';
