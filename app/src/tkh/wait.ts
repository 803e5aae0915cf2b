// Waiting on a TKH window that is still reading its folder's conversations.
import { isTkhError } from './client';

export function sleepMs(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

export function notReadyError(message: string): Error & { kind: string } {
  return Object.assign(new Error(message), { kind: 'window-not-ready' });
}

export interface WaitOptions {
  forMs: number;
  everyMs: number;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

function isNotReady(error: unknown): boolean {
  return isTkhError(error) && error.kind === 'window-not-ready';
}

function isLoading(reply: unknown): boolean {
  return !!(reply as { loading?: unknown } | null)?.loading;
}

/** The first reply of read that is no longer loading; a window not ready yet is asked again until forMs. */
export async function waitUntilLoaded<T>(read: () => Promise<T>, options: WaitOptions): Promise<T> {
  const { forMs, everyMs, sleep = sleepMs, now = Date.now } = options;
  const deadline = now() + forMs;
  for (;;) {
    let reply: T;
    try {
      reply = await read();
    } catch (error) {
      if (isNotReady(error) && now() < deadline) {
        await sleep(everyMs);
        continue;
      }
      throw error;
    }
    if (!isLoading(reply)) return reply;
    if (now() >= deadline) throw notReadyError('TKH is still reading this folder’s conversations');
    await sleep(everyMs);
  }
}

/** The conversation's entry once the window lists it; null when it has not appeared within forMs. */
export async function waitForConversation<Row extends { id?: unknown }>(
  read: () => Promise<{ conversations?: Row[] } | null | undefined>,
  id: unknown,
  options: WaitOptions,
): Promise<Row | null> {
  const { forMs, everyMs, sleep = sleepMs, now = Date.now } = options;
  const deadline = now() + forMs;
  for (;;) {
    try {
      const reply = await waitUntilLoaded(read, { ...options, forMs: Math.max(0, deadline - now()) });
      const found = Array.isArray(reply?.conversations) ? reply.conversations.find((c) => c?.id === id) : undefined;
      if (found) return found;
    } catch (error) {
      if (!isNotReady(error)) throw error;
    }
    if (now() >= deadline) return null;
    await sleep(everyMs);
  }
}
