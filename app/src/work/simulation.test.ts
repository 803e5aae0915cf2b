// The work engine over seeded schedules of turns, events, faults and quits (test/workSim.ts).
// `make test` plays a fixed set of seeds; `make soak` plays seeds 1 to SEEDS (10,000 when not
// given), or only SEED (and SIM_PATH, SIM_STEPS) when given. A failure is shrunk to a short schedule and
// prints the command that replays it.
import fc from 'fast-check';
import { describe, it } from 'vitest';
import { Simulation, simSteps } from '../test/workSim';

/** Which of a shrunk schedule's steps ran, as its counterexample names it: with SIM_PATH it replays that schedule. */
const replayPath = process.env.SIM_STEPS || undefined;

const schedules = fc.asyncProperty(fc.scheduler(), fc.commands(simSteps, { maxCommands: 30, replayPath }), async (s, steps) => {
  const sim = new Simulation();
  await sim.begin(s);
  await fc.scheduledModelRun(s, () => ({ model: sim, real: {} }), steps);
  await sim.settle();
  const broken = sim.brokenRules();
  if (broken.length > 0) throw new Error(`Broken rules:\n${broken.join('\n')}`);
});

/** Plays the seed's schedule, or the one `path` names among its shrinks. */
async function play(seed: number, path?: string): Promise<void> {
  await fc.assert(schedules, {
    seed,
    path,
    numRuns: 1,
    reporter: (details) => {
      if (!details.failed) return;
      const why = details.errorInstance instanceof Error ? details.errorInstance.message : String(details.errorInstance);
      const report = fc.defaultReportMessage(details) ?? '';
      const steps = /replayPath="([^"]*)"/.exec(report)?.[1];
      throw new Error(`${report}\n${why}\nReplay: SEED=${seed} SIM_PATH=${details.counterexamplePath} SIM_STEPS='${steps}' make soak`);
    },
  });
}

const seedsUpTo = (last: number) => Array.from({ length: last }, (_, i) => i + 1);

/** Seeds of the fixed set whose schedules break a rule on the engine as it stands; each fault's
 * own case is below. Empty this list once those faults are fixed. */
const failingNow = new Set<number>([]);

/** One seed for each fault the simulation finds, with the rule it breaks. Each is expected to fail
 * until its fault is fixed: then it moves from `it.fails` to the fixed set. */
const faults: [string, number][] = [];

const soak = process.env.SOAK === '1';

describe.skipIf(soak)('the work engine over seeded schedules', () => {
  it('finishes every outcome once, keeps every turn and owes nothing, whatever the order of events, faults and quits', async () => {
    for (const seed of seedsUpTo(800).filter((seed) => !failingNow.has(seed))) await play(seed);
  }, 600_000);

  it.fails.each(faults)('%s (seed %i), until its fix lands', async (_rule, seed) => {
    await play(seed);
  }, 60_000);
});

describe.runIf(soak)('the work engine over many seeded schedules', () => {
  it('keeps every rule', async () => {
    const seed = process.env.SEED;
    if (seed !== undefined && seed !== '') return play(Number(seed), process.env.SIM_PATH || undefined);
    for (const each of seedsUpTo(Number(process.env.SEEDS || 10_000))) await play(each);
  }, 24 * 3600_000);
});
