import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { themeStorageKey } from '../theme';
import { AppearancePanel } from './AppearancePanel';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('AppearancePanel', () => {
  it('stores the choice and applies it at once', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<AppearancePanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(localStorage.getItem(themeStorageKey)).toBe('dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('button', { name: 'Dark' }).className).toBe('on');
    expect(warn).not.toHaveBeenCalled();
  });

  it('still applies a choice the storage refuses, and says so in one line', () => {
    const refusal = new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw refusal;
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<AppearancePanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(screen.getByRole('button', { name: 'Light' }).className).toBe('on');
    expect(warn.mock.calls).toEqual([['theme not kept for the next start:', String(refusal)]]);
  });
});
