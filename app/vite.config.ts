import { defineConfig } from 'vitest/config';
import { bundleReport } from './vite/bundleReport.ts';
import { themeTokens } from './vite/themeTokens.ts';

export default defineConfig({
  base: '/',
  plugins: [themeTokens(), bundleReport()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    target: 'es2022',
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
