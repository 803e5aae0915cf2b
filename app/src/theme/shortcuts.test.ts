import { expect, it } from 'vitest';
import { shortcutTable } from './shortcuts';

it('lists the shortcuts in order, from Ctrl+K to Ctrl+,', () => {
  expect(shortcutTable.map(([keys]) => keys)).toEqual([
    'Ctrl+K',
    'Ctrl+N',
    'Ctrl+1',
    'Ctrl+2',
    'Ctrl+3',
    'Ctrl+4',
    'A / E / D',
    'Shift+A',
    '← / →',
    'Ctrl+Shift+W',
    'Ctrl+Shift+T',
    'Ctrl+Shift+G',
    'Ctrl+Shift+D',
    'Space / Ctrl+A',
    'R',
    'O',
    '/',
    'End',
    'B / L',
    'F5',
    'Ctrl+Shift+C',
    'Alt+←',
    'Esc',
    'Ctrl+Enter',
    'Ctrl+,',
  ]);
});

it('writes apostrophes typographically', () => {
  const meanings = shortcutTable.map(([, meaning]) => meaning);
  expect(meanings.filter((m) => m.includes('\u2019'))).toEqual([
    'Groom with AI: the list’s selection, else the open ticket',
    'In a project’s list: select a row / every ticket shown',
    'Copy the open ticket’s key',
  ]);
  expect(meanings.some((m) => m.includes("'"))).toBe(false);
});
