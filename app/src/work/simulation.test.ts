// A seeded simulation of the work engine: the page's work modules run against a model of TKH, of
// the native store with its outbox, and of the service, all in memory. Every answer they give the
// engine comes back when fast-check's scheduler lets it (the store's in the order they were asked,
// as the native side runs them), so a seed chooses the order in which the engine's awaits resume;
// TKH's events reach the engine in TKH's order through the entry the application uses, never
// awaited one by one. Once TKH and the service have settled, the rules that must always hold are
// checked.
//
// `make test` plays a fixed set of seeds; `make soak` plays seeds 1 to SEEDS (10,000 when not
// given), or only SEED (with SIM_PATH and SIM_STEPS, and SIM_RULE for the rule a fault case checks)
// when given. A failure is shrunk to a short schedule and prints the command that replays it;
// SIM_TRACE=1 prints each call and event.
import fc from 'fast-check';
import { describe, it } from 'vitest';
import { play, seedsUpTo, Simulation, simSteps, type SimulationPlay } from '../test/workSimulation';

/** The simulation as `make soak` plays it. */
const soakPlay: SimulationPlay<Simulation> = { world: () => new Simulation(), steps: simSteps, commands: { maxCommands: 30 }, target: 'make soak' };

/** Seeds whose schedules broke a rule before its fault was fixed, each with what went wrong then. */
const fixedFaults: [string, number, string][] = [
  ["an outcome that the person's queued message followed without an idle while nobody listened got no comment", 31, 'one comment per outcome'],
  ["an outcome the person answered while TKH was away got no comment once the store refused the run's save", 214, 'one comment per outcome'],
  ["the person's turn right after an idle was finished as the agent's message, and the outcome after it never", 1150, 'one comment per outcome'],
  ['a run told busy and idle again after a refused save stayed running', 334, 'session follows'],
  ['a late cancel stopped the run the person took up again, and its stopped turn was finished as the outcome', 210, 'one comment per outcome'],
  ['turns owed while the service was down waited for the next connection to TKH', 206, 'record holds every turn'],
  ['a run whose turns the service refused while it ended stayed owed after the service answered again', 15, 'nothing owed'],
  ['a clipped turn whose export failed stayed clipped and owed in its record', 469, 'record holds every turn whole'],
  ["a cancelled run's last turn that the service refused was never sent again once it answered", 295, 'record holds every turn'],
  ['a finish that could not read the ticket while the service was down left it unmoved, as the owed move was never made', 96, 'stage follows'],
  ['a conversation was read whole again by every catch-up although TKH had told each of its turns', 13, 'read whole'],
  ['a clipped outcome whose export failed was finished without its summary', 236, 'session follows'],
  ['a late finish of an outcome already on record set the run the person had taken up since back to done', 339, 'one comment per outcome'],
  ["a take-up found at a connection was lost when the store refused the run's save", 507, 'session follows'],
  ['a run finished while the lists of a connection were read was not looked at for the take-up it missed', 966, 'one comment per outcome'],
  ["the person's take-up of a cancelled run was lost when the store refused its save, so the ticket ended in the wrong stage", 1717, 'stage follows'],
  ["a run whose folder's lists TKH did not give after a start stayed running until the next connection", 2179, 'session follows'],
  ['an outcome the person answered with no idle between got no comment when TKH told it clipped', 770, 'one comment per outcome'],
  ['an outcome the person answered got no comment when a quit cut its finish short', 448, 'one comment per outcome'],
  ['an outcome the person answered while TKH was away got no comment once its finish was refused', 818, 'one comment per outcome'],
  ["an outcome whose refused finish a quit forgot after the person answered it got no comment", 1718, 'one comment per outcome'],
  ['an outcome the person answered just before a quit got no comment when the answer came after the start', 1524, 'one comment per outcome'],
  ['an outcome the person answered got no comment when its finish found TKH away', 1811, 'one comment per outcome'],
  ["a later outcome's finish went before that of an answered one whose export failed, which was then dropped", 102, 'one comment per outcome'],
  ["an outcome the agent wrote after a cancel it had not heard yet was finished once the person took the run up again", 3481, 'one comment per outcome'],
  ['a cancel whose save the store refused was saved by the next turn, without its comment', 135, 'one comment per cancel'],
  ['a finish under way saved its outcome over a cancel made meanwhile, with its comment', 244, 'session follows the cancel'],
  ["the reads of a reopened application's first catch-ups were dropped by its reconciliation, so a conversation was read whole a third time", 810, 'read whole'],
  ['a read made before TKH listed the conversation served no later catch-up, so the conversation was read whole a third time', 83, 'read whole'],
  ['a read TKH did not answer at the start was asked again at once by the reconciliation on that connection, leaving no read for the turns that came next', 85, 'read whole'],
  ['a read TKH did not answer was asked again at once for a change of the sessions made while it was out, leaving no read for the turns that came next', 4235, 'read whole'],
  ['a turn the agent wrote after a cancel TKH had not heard yet never reached its record, as the conversation was settled while the agent still wrote', 750, 'record holds every turn'],
  ['a clipped turn the agent wrote after a cancel TKH had not heard yet reached its record clipped', 812, 'record holds every turn whole'],
  ["a cancelled run's conversation that the store owed again, as its agent wrote on after it was settled, stayed owed", 2000, 'nothing owed'],
  ['a clipped turn whose whole text was asked of the window from before TKH restarted stayed clipped and owed in its record', 5541, 'record holds every turn whole'],
  ["an outcome the person answered while TKH was away got no comment when the store refused a cancel of its run and its clipped text could not be exported", 4135, 'one comment per outcome'],
  ['an outcome the person answered got no comment when its export failed after a quit, as its text was taken for none', 1920, 'one comment per outcome'],
  ['an outcome the person answered while the application was closed got no comment when TKH did not answer the read of its turns after the start', 444, 'one comment per outcome'],
  ["a finish owed again after a refused save posted a comment without the outcome's text when its export failed, as the page no longer held it", 4090, 'one comment per outcome'],
  ['an outcome the person answered just before a quit got no comment when the next turn came by event before the connection looked at the run', 6953, 'one comment per outcome'],
  ['a finish the store refused ran again without the text it had read, and was recorded without a summary once TKH could not export it', 2430, 'one comment per outcome'],
  ['a cancel the store refused had the conversation settled while its save was out, so a turn the agent wrote after a quit never reached its record', 3452, 'record holds every turn'],
  ['a finish of a done run settled its conversation after the person took the run up again, so the store no longer owed its turns', 6850, 'record holds every turn'],
  ['a cancelled run was settled while a turn that the service then refused was still being sent', 7127, 'record holds every turn'],
  ['a change of a run made while its record was being brought up to date was never looked at, so its conversation stayed owed', 156, 'nothing owed'],
  ["the person's take-up of a cancelled run written while TKH was away was missed when the agent's next turn came by event", 3825, 'one comment per outcome'],
  ["a cancel made after a quit took the person's message that TKH had given before it for a take-up, so the agent went on and the run ended done", 35820, 'session follows the cancel'],
  ["a cancel made before TKH had said anything of its conversation since it came back took the person's message written before it for a take-up", 35897, 'session follows the cancel'],
  ['an outcome the person answered while TKH was away got no comment when the next turn came by event before the connection looked at a run that had heard no turn since its start', 19617, 'one comment per outcome'],
  ['an outcome the person answered while TKH was away got no comment when the store refused the run caught up to the turns the page never heard', 19700, 'one comment per outcome'],
  ["the person's take-up of a done run told before a reopened application had read its sessions was missed once the connection's lists went unanswered, so the outcome after it got no comment", 22767, 'one comment per outcome'],
  ["a read asked after TKH told a turn was dropped once that turn's own step ran, so the conversation was read whole a third time", 37346, 'read whole'],
  ['a clipped turn sent before the service refused its whole text was sent clipped again once TKH could not export it', 34568, 'no turn sent twice'],
  ["an outcome whose finish a quit cut short got no comment when the person's answer came before the reopened application had read its sessions and the agent's next turn came by event", 54979, 'one comment per outcome'],
  ['the finish of a clipped outcome owed while exports failed waited for a read of its conversation owed after it, which never ran as it stood behind that finish', 67803, 'one comment per outcome'],
  ["the person's message TKH told after the cancel was made, but before the store took it, was counted as before the cancel, though it may be one written since", 13283, 'one comment per outcome'],
  ["a cancel made while TKH was away stopped the agent once TKH was back, though the person had taken the run up among turns the page never heard, and the stopped turn was finished as the outcome", 28864, 'one comment per outcome'],
  ["turns told before a cancel but taken after it set the cancelled run's last turn back, so the person's message before the click took it up again", 6347, 'one comment per cancel'],
  ["a cancel the store refused was saved without its comment by the person's turn told while the sessions were read again", 3859, 'one comment per cancel'],
  ["a turn told before a cancel was saved on the run shown cancelled while the store had not answered the cancel, which it then refused, so the run was stored cancelled without its comment", 6531, 'one comment per cancel'],
];

const soak = process.env.SOAK === '1';

describe.skipIf(soak)('the work engine over seeded schedules', () => {
  it('finishes every outcome once, keeps every turn and owes nothing, whatever the order of events, faults and quits', async () => {
    for (const seed of seedsUpTo(800)) await play(soakPlay, seed);
  }, 600_000);

  it.each(fixedFaults)('keeps its rule where once %s (seed %i)', async (_fault, seed, rule) => {
    await play(soakPlay, seed, undefined, rule);
  }, 60_000);

  it('finishes both outcomes when the person writes at once after the idle of an ended run', async () => {
    await fc.assert(
      fc.asyncProperty(fc.scheduler(), async (s) => {
        const sim = new Simulation();
        await sim.begin(s);
        const c = sim.conversationOf(7)!;
        sim.agentWrites(c, 'done', false);
        sim.personWrites(c);
        sim.agentWrites(c, 'needs_you', false);
        await sim.settle();
        const broken = sim.brokenRules();
        if (broken.length > 0) throw new Error(`Broken rules:\n${broken.join('\n')}`);
      }),
      { seed: 71, numRuns: 50 },
    );
  }, 60_000);
});

describe.runIf(soak)('the work engine over many seeded schedules', () => {
  it('keeps every rule', async () => {
    const seed = process.env.SEED;
    if (seed !== undefined && seed !== '') return play(soakPlay, Number(seed), process.env.SIM_PATH || undefined, process.env.SIM_RULE);
    for (const each of seedsUpTo(Number(process.env.SEEDS || 10_000))) await play(soakPlay, each);
  }, 24 * 3600_000);
});
