import { fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, flush } from '../test/async';
import { installFakeShell, type FakeShell } from '../test/fakeShell';
import { DesktopTitleBar, navToggleEvent, PhoneBar } from './TitleBar';

let shell: FakeShell;
let maximised: boolean;

const windowCommands = () => shell.calls.filter((c) => c.cmd.startsWith('plugin:window|') && c.cmd !== 'plugin:window|is_maximized');
const sentCommand = () => windowCommands().map((c) => c.cmd.slice('plugin:window|'.length));

beforeEach(() => {
  shell = installFakeShell();
  maximised = false;
  shell.answer('plugin:window|is_maximized', () => maximised);
  for (const command of ['toggle_maximize', 'minimize', 'close', 'start_dragging', 'start_resize_dragging']) {
    shell.answer(`plugin:window|${command}`, () => null);
  }
  shell.answer('plugin:window|current_monitor', () => ({
    name: 'DP-1',
    scaleFactor: 1,
    position: { x: 0, y: 0 },
    size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } },
  }));
  shell.answer('plugin:window|outer_position', () => ({ x: -8, y: -8 }));
  shell.answer('plugin:window|outer_size', () => ({ width: 1936, height: 1056 }));
  shell.answer('plugin:window|scale_factor', () => 1);
});

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.removeAttribute('style');
});

const props = { onAbout: () => {}, dev: false, menu: false };

describe('DesktopTitleBar', () => {
  it('shows the resize strip and "Maximize" before the shell answers', () => {
    shell.answer('plugin:window|is_maximized', () => new Promise(() => {}));
    const { container } = render(<DesktopTitleBar {...props} />);
    expect(container.querySelector('.titlebar-resize')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Maximize' }).querySelector('rect')).not.toBeNull();
  });

  it('follows maximising and restoring through the resize event, with the insets', async () => {
    const { container } = render(<DesktopTitleBar {...props} />);
    await flush();
    const listen = shell.calls.find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listen.args).toMatchObject({ event: 'window:resized', target: { kind: 'Window', label: 'main' } });

    maximised = true;
    shell.emit('window:resized', { width: 1936, height: 1056 });
    await flush();
    expect(container.querySelector('.titlebar-resize')).toBeNull();
    const restore = screen.getByRole('button', { name: 'Restore' });
    expect(restore.querySelector('path')!.getAttribute('d')).toBe('M2.5 2.5V0.5h7v7h-2M0.5 2.5h7v7h-7z');
    expect(document.documentElement.style.getPropertyValue('--wa-bottom')).toBe('8px');

    maximised = false;
    shell.emit('window:resized', { width: 1280, height: 820 });
    await flush();
    expect(container.querySelector('.titlebar-resize')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeTruthy();
    expect(document.documentElement.style.getPropertyValue('--wa-bottom')).toBe('');
  });

  it('keeps its state, silently, when the maximised query fails', async () => {
    const log = vi.spyOn(console, 'error');
    const { container } = render(<DesktopTitleBar {...props} />);
    await flush();
    shell.answer('plugin:window|is_maximized', () => {
      throw 'gone';
    });
    shell.emit('window:resized', {});
    await flush();
    expect(container.querySelector('.titlebar-resize')).not.toBeNull();
    expect(log).not.toHaveBeenCalled();
  });

  it('ends its subscription when it goes, also when the subscription was still being made', async () => {
    const made = deferred<number>();
    shell.answer('plugin:event|listen', () => made.promise);
    shell.answer('plugin:event|unlisten', () => null);
    const { unmount } = render(<DesktopTitleBar {...props} />);
    unmount();
    expect(shell.calls.some((c) => c.cmd === 'plugin:event|unlisten')).toBe(false);
    made.resolve(41);
    await flush();
    expect(shell.calls.find((c) => c.cmd === 'plugin:event|unlisten')!.args).toEqual({ event: 'window:resized', eventId: 41 });
  });

  const presses: [name: string, button: number, detail: number, sent: string[]][] = [
    ['a single primary press drags', 0, 1, ['start_dragging']],
    ['the second press of a double click toggles', 0, 2, ['toggle_maximize']],
    ['a third press drags again', 0, 3, ['start_dragging']],
    ['a middle press does nothing', 1, 1, []],
    ['a right press does nothing', 2, 1, []],
  ];

  it.each(presses)('drag area: %s', async (_name, button, detail, sent) => {
    const { container } = render(<DesktopTitleBar {...props} />);
    fireEvent.mouseDown(container.querySelector('.titlebar-drag')!, { button, detail });
    await flush();
    expect(sentCommand()).toEqual(sent);
  });

  it.each(['.mark', '.titlebar-name', '.dev-badge'])('a press on %s starts a drag', async (selector) => {
    const { container } = render(<DesktopTitleBar {...props} dev />);
    fireEvent.mouseDown(container.querySelector(selector)!, { button: 0, detail: 1 });
    await flush();
    expect(sentCommand()).toEqual(['start_dragging']);
  });

  it.each([0, 2])('a press with button %i on the resize strip resizes from the top edge', async (button) => {
    const { container } = render(<DesktopTitleBar {...props} />);
    fireEvent.mouseDown(container.querySelector('.titlebar-resize')!, { button });
    await flush();
    expect(windowCommands()).toEqual([{ cmd: 'plugin:window|start_resize_dragging', args: { label: 'main', value: 'North' } }]);
  });

  it.each([
    ['Minimize', 'minimize'],
    ['Maximize', 'toggle_maximize'],
    ['Close', 'close'],
  ])('"%s" sends %s for the window "main"', async (title, command) => {
    render(<DesktopTitleBar {...props} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: title }));
    await flush();
    expect(windowCommands()).toEqual([{ cmd: `plugin:window|${command}`, args: { label: 'main' } }]);
  });

  it('writes a failed window command to the console and stays as it was', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    shell.answer('plugin:window|minimize', () => {
      throw 'refused';
    });
    render(<DesktopTitleBar {...props} />);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    await flush();
    expect(log).toHaveBeenCalledWith('window call failed:', 'refused');
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeTruthy();
  });

  it('shows the DEV badge only for a development build, and the About button calls back', () => {
    const onAbout = vi.fn();
    const { container, rerender } = render(<DesktopTitleBar {...props} onAbout={onAbout} />);
    expect(container.querySelector('.dev-badge')).toBeNull();
    rerender(<DesktopTitleBar {...props} onAbout={onAbout} dev />);
    expect(container.querySelector('.dev-badge')!.getAttribute('title')).toBe('A development build: it signs in with the development key');
    fireEvent.click(container.querySelector('button[title="About Brindlewick"]')!);
    expect(onAbout).toHaveBeenCalledOnce();
    expect(container.querySelector('#titlebar-ai.titlebar-ai')!.childElementCount).toBe(0);
  });
});

describe('PhoneBar', () => {
  it('offers Menu only while signed in; it raises the drawer event and sends no window command', async () => {
    const toggles = vi.fn();
    window.addEventListener(navToggleEvent, toggles);
    const { rerender } = render(<PhoneBar {...props} />);
    expect(screen.queryByRole('button', { name: 'Menu' })).toBeNull();
    rerender(<PhoneBar {...props} menu />);
    fireEvent.click(screen.getByRole('button', { name: 'Menu' }));
    window.removeEventListener(navToggleEvent, toggles);
    await flush();
    expect(toggles).toHaveBeenCalledOnce();
    expect(shell.calls).toEqual([]);
    expect(document.documentElement.style.getPropertyValue('--wa-top')).toBe('');
  });

  it('has the About button with its label, the DEV badge and the AI slot', () => {
    const onAbout = vi.fn();
    const { container } = render(<PhoneBar {...props} onAbout={onAbout} dev />);
    fireEvent.click(screen.getByRole('button', { name: 'About Brindlewick' }));
    expect(onAbout).toHaveBeenCalledOnce();
    expect(container.querySelector('.dev-badge')!.getAttribute('title')).toBe('A development build');
    expect(container.querySelector('#titlebar-ai')).not.toBeNull();
    expect(container.querySelector('.titlebar-caption, .titlebar-resize')).toBeNull();
  });
});
