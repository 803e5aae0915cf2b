import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, readTheme, themeStorageKey } from './theme';

afterEach(() => {
  vi.restoreAllMocks();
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

  const denied = () => {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  };
  it.each([
    ['the storage itself is refused', () => vi.spyOn(window, 'localStorage', 'get').mockImplementation(denied)],
    ['reading it is refused', () => vi.spyOn(Storage.prototype, 'getItem').mockImplementation(denied)],
  ])('reads system when %s', (_name, refuse) => {
    localStorage.setItem(themeStorageKey, 'dark');
    refuse();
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
