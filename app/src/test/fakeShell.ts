// A stand-in for the shell's injected internals, for page tests: records every call and
// answers from per-command handlers.
import type { ShellInternals } from '../shell/ipc';

type Answer = (args: Record<string, any>) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, any> }[];
  answer(cmd: string, answer: Answer): void;
  /** Delivers an event to every page handler subscribed to it, as the native side does. */
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(): FakeShell {
  const callbacks = new Map<number, (data: unknown) => void>();
  const answers = new Map<string, Answer>();
  const listeners: { event: string; eventId: number; handler: number }[] = [];
  const calls: FakeShell['calls'] = [];
  let nextId = 1;

  answers.set('plugin:event|listen', (args) => {
    const eventId = nextId++;
    listeners.push({ event: args.event, eventId, handler: args.handler });
    return eventId;
  });
  answers.set('plugin:event|unlisten', () => null);

  const internals: ShellInternals = {
    metadata: { currentWindow: { label: 'main' } },
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = answers.get(cmd);
      if (!answer) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  window.__BRINDLE_IPC__ = internals;

  return {
    calls,
    answer: (cmd, answer) => answers.set(cmd, answer),
    emit(event, payload) {
      for (const l of listeners.filter((l) => l.event === event)) {
        callbacks.get(l.handler)?.({ event, id: l.eventId, payload });
      }
    },
  };
}
