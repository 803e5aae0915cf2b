import { afterEach, describe, expect, it } from 'vitest';
import { applyTheme, readTheme, themeStorageKey } from './theme';

afterEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('readTheme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    [' light', 'system'],
    ['', 'system'],
  ])('reads %j as %j', (stored, expected) => {
    localStorage.setItem(themeStorageKey, stored);
    expect(readTheme()).toBe(expected);
  });

  it('reads nothing stored as system', () => {
    expect(readTheme()).toBe('system');
  });
});

describe('applyTheme', () => {
  it('sets light or dark on the root element and removes it for system', () => {
    const root = document.documentElement;
    applyTheme('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    applyTheme('light');
    expect(root.getAttribute('data-theme')).toBe('light');
    applyTheme('system');
    expect(root.hasAttribute('data-theme')).toBe(false);
  });
});

it('uses the key brindle.theme', () => {
  expect(themeStorageKey).toBe('brindle.theme');
});
