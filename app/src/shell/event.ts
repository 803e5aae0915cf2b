import { internals, invoke, transformCallback } from './ipc';

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventTarget =
  | { kind: 'Any' }
  | { kind: 'AnyLabel'; label: string }
  | { kind: 'Window'; label: string };

export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  target?: string | EventTarget;
}

function targetOf(options?: ListenOptions): EventTarget {
  const target = options?.target;
  if (target === undefined) return { kind: 'Any' };
  return typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
}

async function subscribe<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options: ListenOptions | undefined,
  once: boolean,
): Promise<UnlistenFn> {
  const handlerId = transformCallback(handler, once);
  const eventId = await invoke<number>('plugin:event|listen', { event, target: targetOf(options), handler: handlerId });
  return async () => {
    // Dropped from the page's registry first, so nothing reaches the handler while the shell answers.
    internals().unregisterCallback(handlerId);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void, options?: ListenOptions) {
  return subscribe(event, handler, options, false);
}

/** A subscription ended before its handler's first call. */
export async function once<T>(event: string, handler: (event: ShellEvent<T>) => void, options?: ListenOptions) {
  let unlisten: UnlistenFn | undefined;
  let fired = false;
  const first = (e: ShellEvent<T>) => {
    fired = true;
    void unlisten?.();
    handler(e);
  };
  unlisten = await subscribe(event, first, options, true);
  // The event may have come before the shell answered the subscription.
  if (fired) await unlisten();
  return unlisten;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke('plugin:event|emit', { event, payload });
}

export function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  const resolved = typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
  return invoke('plugin:event|emit_to', { target: resolved, event, payload });
}
