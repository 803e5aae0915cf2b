import { defineConfig } from 'vitest/config';
import { bundleReport } from './vite/bundleReport.ts';
import { themeTokens } from './vite/themeTokens.ts';

// The "e2e" mode builds the page with its component gallery, into a folder of its own.
export default defineConfig(({ mode }) => ({
  base: '/',
  plugins: [themeTokens(), bundleReport()],
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // `vitest bench`, which `make bench` runs; never part of the tests.
    benchmark: { include: ['bench/**/*.bench.{ts,tsx}'] },
  },
}));
