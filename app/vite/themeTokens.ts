// Serves the theme rules, made from the palette table, as a stylesheet module.
import type { Plugin } from 'vite';
import { paletteCss } from '../src/theme/palette.ts';

const id = 'virtual:theme-tokens.css';
const resolved = `\0${id}`;

export function themeTokens(): Plugin {
  return {
    name: 'brindle-theme-tokens',
    resolveId: (source) => (source === id ? resolved : undefined),
    load: (source) => (source === resolved ? paletteCss() : undefined),
  };
}
