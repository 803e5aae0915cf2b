// Holds the service writes the page makes to the native side's own allow-list and validators,
// through the native checks program of the build, since the fake shell checks nothing.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect } from 'vitest';

const build = process.env.BRINDLE_BUILD ?? resolve(import.meta.dirname, '../../../build');
const checker = resolve(build, 'brindle-check-page-writes');
const writeCommands = new Set(['api_write', 'work_queue', 'work_save', 'desk_set_folders']);

/** The native verdict on each call, "ok" or the refusal. */
function nativeVerdicts(calls: readonly { cmd: string; args: unknown }[]): string[] {
  if (!existsSync(checker)) throw new Error(`${checker} is missing: build the native side first (make native)`);
  const input = calls.map((call) => JSON.stringify(call)).join('\n') + '\n';
  const run = spawnSync(checker, { input, encoding: 'utf8' });
  if (run.error) throw run.error;
  return run.stdout.split('\n').slice(0, calls.length);
}

/** The shell the page talks to: the fake shell of the tests. */
interface Shell {
  calls: { cmd: string; args: unknown }[];
  answer(cmd: string, answer: () => unknown): void;
}

/** The service writes the page made through the shell while `make` ran, each as [native verdict, its arguments]. */
export async function nativeVerdictsOf(shell: Shell, make: () => Promise<unknown>[]): Promise<[string, unknown][]> {
  for (const cmd of writeCommands) shell.answer(cmd, () => null);
  await Promise.all(make());
  const writes = shell.calls.filter((c) => writeCommands.has(c.cmd));
  expect(writes.length).toBeGreaterThan(0);
  return nativeVerdicts(writes).map((verdict, k) => [verdict, writes[k].args]);
}

/** Every write the page made while `make` ran passes the native checks. */
export async function expectNativeAccepts(shell: Shell, make: () => Promise<unknown>[]): Promise<void> {
  for (const [verdict, args] of await nativeVerdictsOf(shell, make)) expect(verdict, JSON.stringify(args)).toBe('ok');
}
