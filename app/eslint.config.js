// Lint for the page: the recommended TypeScript rules plus the import rules that keep the
// feature folders apart.
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import importX, { createNodeResolver } from 'eslint-plugin-import-x';
import tseslint from 'typescript-eslint';

const appDir = import.meta.dirname;
const codeExtensions = ['.ts', '.tsx', '.js'];
const srcDir = join(appDir, 'src');
const folders = readdirSync(srcDir, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// The shell's page library has one public module per shell area (ipc, event, window, ...),
// imported by path like a package's entry points; the test helpers have a rule of their own.
const openFolders = new Set(['shell', 'test']);

// Code outside a feature folder reaches it only through its index (index.css for the styles, and
// workspace.css for the styles the workspace loads with it); the test helpers, which play a
// feature's own flows, may reach into it.
const featureZones = folders
  .filter((folder) => !openFolders.has(folder))
  .map((folder) => ({
    target: [
      './src/*.{ts,tsx}',
      ...folders.filter((other) => other !== folder && other !== 'test').map((other) => `./src/${other}`),
    ],
    from: `./src/${folder}`,
    except: ['./index.ts', './index.css', './workspace.css'],
    message: ` Import from "${folder}" through its index.`,
  }));

// Test helpers may build on one another.
const testHelperZone = {
  target: ['./src/!(*.test).{ts,tsx}', ...folders.filter((folder) => folder !== 'test').map((folder) => `./src/${folder}/**/!(*.test).{ts,tsx}`)],
  from: './src/test',
  message: ' Test helpers are for tests only.',
};

export default defineConfig(
  // Built pages, and the sandboxes and report of `make mutate`.
  { ignores: ['dist/', 'dist-e2e/', '.stryker-tmp/', 'reports/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': codeExtensions,
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: codeExtensions })],
    },
    rules: {
      // A handler made before the subscription it ends needs its variable declared first.
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      // A leading underscore marks a parameter a signature needs but the body does not.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      'import-x/no-cycle': 'error',
      'import-x/no-restricted-paths': [
        'error',
        { basePath: appDir, zones: [...featureZones, testHelperZone] },
      ],
    },
  },
  {
    // The fake shell answers the loosely typed wire as the native side does.
    files: ['src/test/**'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
