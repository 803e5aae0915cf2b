// The two palettes, one row per token. The build turns the table into the stylesheet's
// theme rules (see vite/themeTokens.ts), so each value is written once.

export const palette: readonly (readonly [token: string, dark: string, light: string])[] = [
  ['--bg', '#07090e', '#f4f6fb'],
  ['--bg-2', '#0b0e15', '#eceff6'],
  ['--surface', '#0f131c', '#ffffff'],
  ['--surface-2', '#131826', '#f7f8fc'],
  ['--surface-3', '#182033', '#eef1f8'],
  ['--border', '#1e2533', '#e1e6ef'],
  ['--border-2', '#2a3344', '#cfd6e3'],
  ['--text', '#eef1f7', '#0d1220'],
  ['--text-2', '#aab4c5', '#475266'],
  ['--text-3', '#6f7a8d', '#778298'],
  ['--accent', '#5b8cff', '#3f6fe8'],
  ['--accent-2', '#a779ff', '#7c4ddb'],
  ['--good', '#38d39f', '#11946a'],
  ['--warn', '#ffcf5c', '#a8760a'],
  ['--bad', '#ff5f57', '#d93a33'],
  ['--bad-text', '#ff9d97', '#b42a24'],
  [
    '--grad',
    'linear-gradient(100deg, #6ea8ff 0%, #a779ff 48%, #ff8fc7 100%)',
    'linear-gradient(100deg, #4f86f0 0%, #8b5cf6 48%, #e0609f 100%)',
  ],
  [
    '--grad-soft',
    'linear-gradient(135deg, rgba(110, 168, 255, .16), rgba(167, 121, 255, .1))',
    'linear-gradient(135deg, rgba(79, 134, 240, .12), rgba(139, 92, 246, .08))',
  ],
  ['--on-grad', '#0a0c14', '#ffffff'],
  ['--hover', 'rgba(255, 255, 255, .05)', 'rgba(13, 18, 32, .045)'],
  ['--hover-2', 'rgba(255, 255, 255, .09)', 'rgba(13, 18, 32, .08)'],
  ['--focus', '0 0 0 3px rgba(91, 140, 255, .28)', '0 0 0 3px rgba(63, 111, 232, .22)'],
  ['--shadow', '0 24px 60px -24px rgba(0, 0, 0, .7)', '0 18px 50px -20px rgba(20, 30, 60, .28)'],
  ['--scrim', 'rgba(4, 6, 10, .66)', 'rgba(20, 26, 40, .35)'],
  ['--cat-in_progress', '#5b8cff', '#3f6fe8'],
  ['--cat-review', '#a779ff', '#7c4ddb'],
  ['--cat-blocked', '#ff5f57', '#d93a33'],
  ['--cat-todo', '#aab4c5', '#5d6880'],
  ['--cat-backlog', '#6f7a8d', '#9aa3b5'],
  ['--cat-on_hold', '#ffcf5c', '#c58a0b'],
  ['--cat-done', '#38d39f', '#11946a'],
  ['color-scheme', 'dark', 'light'],
];

function declarations(pick: 1 | 2): string {
  return palette.map((row) => `  ${row[0]}: ${row[pick]};`).join('\n');
}

/**
 * Dark by default; light when data-theme is "light", or when the system prefers light and
 * data-theme is not "dark".
 */
export function paletteCss(): string {
  const light = declarations(2);
  return [
    `:root {\n${declarations(1)}\n}`,
    `:root[data-theme="light"] {\n${light}\n}`,
    `@media (prefers-color-scheme: light) {\n  :root:not([data-theme="dark"]) {\n${light}\n  }\n}`,
    '',
  ].join('\n');
}
