import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { applyWorkAreaInsets, insetSides, workAreaInsets, type Insets } from './workArea';

const rect = (x: number, y: number, width: number, height: number) => ({ position: { x, y }, size: { width, height } });

describe('workAreaInsets', () => {
  const rows: [name: string, window: ReturnType<typeof rect>, area: ReturnType<typeof rect>, scale: number, insets: Insets][] = [
    ['a maximised window at 150%', rect(-12, -12, 1944, 1116), rect(0, 0, 1920, 1080), 1.5, { top: 8, right: 8, bottom: 16, left: 8 }],
    ['a window wholly inside the work area', rect(100, 80, 800, 600), rect(0, 0, 1920, 1080), 1, { top: 0, right: 0, bottom: 0, left: 0 }],
    ['a window exactly on the work area', rect(0, 0, 1920, 1040), rect(0, 0, 1920, 1040), 1.25, { top: 0, right: 0, bottom: 0, left: 0 }],
    ['half a CSS pixel beyond rounds up', rect(-1, -1, 1922, 1042), rect(0, 0, 1920, 1040), 2, { top: 1, right: 1, bottom: 1, left: 1 }],
    ['just under half a CSS pixel rounds down', rect(-1, 0, 1920, 1040), rect(0, 0, 1920, 1040), 2.5, { top: 0, right: 0, bottom: 0, left: 0 }],
    ['a task bar at the bottom of a second monitor', rect(1912, -8, 1936, 1096), rect(1920, 0, 1920, 1040), 1, { top: 8, right: 8, bottom: 48, left: 8 }],
    ['a task bar on the left', rect(52, -9, 1886, 1098), rect(60, 0, 1860, 1080), 1, { top: 9, right: 18, bottom: 9, left: 8 }],
  ];

  it.each(rows)('%s', (_name, window, area, scale, insets) => {
    expect(workAreaInsets(window, area, scale)).toEqual(insets);
  });
});

describe('applyWorkAreaInsets', () => {
  let shell: FakeShell;
  const root = document.documentElement.style;
  const insets = () => Object.fromEntries(insetSides.map((side) => [side, root.getPropertyValue(`--wa-${side}`)]));
  const none = { top: '', right: '', bottom: '', left: '' };
  const monitor = { name: 'DP-1', scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: rect(0, 0, 1920, 1080) };

  beforeEach(() => {
    shell = installFakeShell();
    for (const side of insetSides) root.setProperty(`--wa-${side}`, '3px');
    shell.answer('plugin:window|current_monitor', () => monitor);
    shell.answer('plugin:window|outer_position', () => ({ x: -12, y: -12 }));
    shell.answer('plugin:window|outer_size', () => ({ width: 1944, height: 1116 }));
    shell.answer('plugin:window|scale_factor', () => 1.5);
  });

  afterEach(() => vi.restoreAllMocks());

  it("writes the insets in CSS pixels of the window's own scale factor, not the monitor's", async () => {
    await applyWorkAreaInsets(true);
    expect(insets()).toEqual({ top: '8px', right: '8px', bottom: '16px', left: '8px' });
    const sent = shell.calls.filter((c) => c.cmd !== 'plugin:window|current_monitor');
    expect(sent.map((c) => c.args)).toEqual([{ label: 'main' }, { label: 'main' }, { label: 'main' }]);
  });

  it('removes the insets when the window is not maximised, without asking the shell', async () => {
    await applyWorkAreaInsets(false);
    expect(insets()).toEqual(none);
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ['no current monitor', null],
    ['a monitor without a work area', { ...monitor, workArea: undefined }],
  ])('removes the insets for %s', async (_name, answer) => {
    shell.answer('plugin:window|current_monitor', () => answer);
    await applyWorkAreaInsets(true);
    expect(insets()).toEqual(none);
  });

  it('removes the insets and tells the console when a query fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.answer('plugin:window|outer_size', () => {
      throw 'no such window';
    });
    await applyWorkAreaInsets(true);
    expect(insets()).toEqual(none);
    expect(log).toHaveBeenCalledWith('work area:', 'no such window');
  });
});
