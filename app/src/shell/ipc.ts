// The shell's page library: the page's only way to the native side. The shell injects its
// internals into every page of the app's origin before any page script runs.

export interface ShellInternals {
  metadata: { currentWindow: { label: string } };
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __BRINDLE_IPC__?: ShellInternals;
  }
}

export function internals(): ShellInternals {
  const found = window.__BRINDLE_IPC__;
  if (!found) throw new Error('the shell bridge is missing');
  return found;
}

/** Calls a command; resolves with its reply, rejects with its error value unchanged. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

export function transformCallback<T>(callback: (data: T) => void, once = false): number {
  return internals().transformCallback(callback as (data: unknown) => void, once);
}
