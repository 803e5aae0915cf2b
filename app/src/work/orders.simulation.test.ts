// The work engine over long seeded schedules in the orders the application really meets, with
// rules judged from what the person and TKH did (../test/ordersSimulation.ts). The engine does not
// keep all of them yet, so only `make soak-orders` plays it: seeds 1 to SEEDS (2,000 when not
// given), each as generated, ending with the failing seeds by rule; or only SEED (with SIM_PATH
// and SIM_STEPS, and SIM_RULE for one rule), shrunk. Every failure prints the command that
// replays it; SIM_TRACE=1 prints each call and event.
import { describe, it } from 'vitest';
import { OrdersSimulation, ordersSteps } from '../test/ordersSimulation';
import { play, seedsUpTo, type SimulationPlay } from '../test/workSimulation';

const ordersPlay: SimulationPlay<OrdersSimulation> = {
  world: () => new OrdersSimulation(),
  steps: ordersSteps,
  commands: { size: 'max', maxCommands: 60, minCommands: 15 },
  target: 'make soak-orders',
};

/** The rules a failure's message names, each once. */
function rulesOf(message: string): string[] {
  const broken = message.split('Broken rules:\n')[1]?.split('\nReplay:')[0] ?? '';
  return [...new Set(broken.split('\n').filter(Boolean).map((line) => line.split(':')[0]))];
}

describe("the work engine over seeded schedules in the application's orders", () => {
  it('keeps every rule', async () => {
    const seed = process.env.SEED;
    if (seed) return play(ordersPlay, Number(seed), process.env.SIM_PATH || undefined, process.env.SIM_RULE);
    const failing = new Map<string, number[]>();
    for (const each of seedsUpTo(Number(process.env.SEEDS || 2000))) {
      try {
        await play(ordersPlay, each, undefined, undefined, false);
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        console.log(message);
        for (const rule of rulesOf(message)) failing.set(rule, [...(failing.get(rule) ?? []), each]);
      }
    }
    const byRule = Object.fromEntries([...failing].sort(([a], [b]) => a.localeCompare(b)));
    if (failing.size > 0) throw new Error(`Failing seeds by rule:\n${JSON.stringify(byRule)}`);
  }, 24 * 3600_000);
});
