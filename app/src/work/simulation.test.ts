// The work engine over seeded schedules of turns, events, faults and quits (test/workSim.ts):
// `make test` plays a fixed set of seeds, `make soak` many more (SEEDS, 10,000 by default); a
// failure prints the seed and path that replay it.
import fc from 'fast-check';
import { it } from 'vitest';
import { Simulation, simSteps } from '../test/workSim';

const soak = process.env.SOAK === '1';
const seed = process.env.SEED === undefined ? 71 : Number(process.env.SEED);
const path = process.env.SIM_PATH || undefined;
const numRuns = path ? 1 : soak ? Number(process.env.SEEDS || 10_000) : 150;

/** Rules the engine is known to break until its fixes land; ALL_RULES=1 checks them too. */
const knownFaults: string[] = process.env.ALL_RULES === '1' ? [] : [];

function replayLine(details: fc.RunDetails<unknown>): string {
  return `Replay: SEED=${details.seed} SIM_PATH=${details.counterexamplePath} make soak`;
}

it('finishes every outcome once, keeps every turn and owes nothing, whatever the order of events, faults and quits', async () => {
  const schedules = fc.asyncProperty(fc.scheduler(), fc.commands(simSteps, { maxCommands: 30 }), async (s, steps) => {
    const sim = new Simulation();
    await sim.begin(s);
    await fc.scheduledModelRun(s, () => ({ model: sim, real: {} }), steps);
    await sim.settle();
    const broken = sim.brokenRules().filter((rule) => !knownFaults.some((known) => rule.startsWith(known)));
    if (broken.length > 0) throw new Error(`Broken rules:\n${broken.join('\n')}`);
  });
  await fc.assert(schedules, {
    seed,
    path,
    numRuns,
    reporter: (details) => {
      if (details.failed) throw new Error(`${fc.defaultReportMessage(details)}\n${details.errorInstance instanceof Error ? details.errorInstance.message : String(details.errorInstance)}\n${replayLine(details)}`);
    },
  });
}, 600_000);
