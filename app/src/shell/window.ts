import { internals, invoke } from './ipc';
import { listen, type ShellEvent, type UnlistenFn } from './event';

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  name: string | null;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

export const WINDOW_RESIZED = 'window:resized';

/** The page's own window; every command carries its label. */
export class ShellWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  isMaximized = () => this.call<boolean>('is_maximized');
  toggleMaximize = () => this.call<void>('toggle_maximize');
  minimize = () => this.call<void>('minimize');
  close = () => this.call<void>('close');
  startDragging = () => this.call<void>('start_dragging');
  startResizeDragging = (edge: 'North') => this.call<void>('start_resize_dragging', { value: edge });
  outerPosition = () => this.call<PhysicalPosition>('outer_position');
  outerSize = () => this.call<PhysicalSize>('outer_size');
  scaleFactor = () => this.call<number>('scale_factor');
  currentMonitor = () => invoke<Monitor | null>('plugin:window|current_monitor');

  onResized(handler: (event: ShellEvent<PhysicalSize>) => void): Promise<UnlistenFn> {
    return listen(WINDOW_RESIZED, handler, { target: { kind: 'Window', label: this.label } });
  }
}

let current: ShellWindow | undefined;

export function getCurrentWindow(): ShellWindow {
  return (current ??= new ShellWindow(internals().metadata.currentWindow.label));
}
