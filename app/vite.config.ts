import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import { bundleReport } from './vite/bundleReport.ts';
import { themeTokens } from './vite/themeTokens.ts';

// The page's modules only declare things when they load; main.tsx alone acts. Saying so lets a
// module that only views loaded later use go into their chunks, instead of into the first load
// through the index.ts that re-exports it.
const pageSource = fileURLToPath(new URL('src/', import.meta.url));
const onlyDeclares = (id: string) => id.startsWith(pageSource) && /\.tsx?$/.test(id) && !id.endsWith('/main.tsx');

// The "e2e" mode builds the page with its component gallery, into a folder of its own.
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [themeTokens(), bundleReport({ budgeted: mode !== 'e2e' })],
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: false,
    rolldownOptions: {
      treeshake: { moduleSideEffects: (id: string) => !onlyDeclares(id) },
      // One character past Latin-1 makes the web view keep a whole script's text at two bytes
      // a character; escaped, every script stays at one.
      output: { charset: 'ascii' },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // Limits for a busy machine, where loading a view's code alone can take seconds; what a test
    // checks never rests on them.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // `vitest bench`, which `make bench` runs; never part of the tests.
    benchmark: { include: ['bench/**/*.bench.{ts,tsx}'] },
  },
}));
