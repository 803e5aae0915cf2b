// Mutation testing of the work engine (`make mutate`), apart from `make test`. The tests are the
// ones vitest finds related to the mutated modules, the work simulations and page tests among
// them; each mutant runs only the tests that reached its code in the first run.
import process from 'node:process';

// The simulation in the application's orders plays 200 of its seeds for each mutant that reaches
// it: its thousand would take hours over every mutant.
process.env.ORDERS_SEEDS = '200';

/** @type {import('@stryker-mutator/api/core').PartialStrykerOptions} */
export default {
  // The modules whose mutants are tested: the only list of them.
  mutate: ['src/work/decide.ts', 'src/work/conversation.ts', 'src/work/outcomeDecision.ts', 'src/work/followUpOwed.ts', 'src/work/turnWrites.ts', 'src/work/ticketSaves.ts', 'src/work/turns.ts', 'src/work/cutStartMatch.ts'],
  testRunner: 'vitest',
  vitest: { configFile: 'vite.config.ts', related: true },
  coverageAnalysis: 'perTest',
  // The machine is shared: a few sandboxes at a time.
  concurrency: 3,
  // Built pages are no input of the tests; the sandboxes need not copy them.
  ignorePatterns: ['/dist', '/dist-e2e'],
  reporters: ['clear-text', 'progress-append-only', 'html'],
  thresholds: { high: 90, low: 80, break: null },
};
