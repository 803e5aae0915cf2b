// The work engine over long seeded schedules in the orders the application really meets, with
// rules judged from what the person and TKH did (../test/ordersSimulation.ts). `make test` plays
// seeds 1 to 1,000 (`make mutate` fewer, ORDERS_SEEDS) and the seeds past them that once broke a
// rule; `make soak-orders` plays seeds 1 to SEEDS (20,000 when not given), or the seeds of
// SEED_LIST (commas between), each as generated, ending with the failing seeds by rule; or only
// SEED (with SIM_PATH and SIM_STEPS, and SIM_RULE for one rule), shrunk. Every failure prints the
// command that replays it; SIM_TRACE=1 prints each call and event.
import { describe, it } from 'vitest';
import { OrdersSimulation, ordersSteps } from '../test/ordersSimulation';
import { play, seedsUpTo, type SimulationPlay } from '../test/workSimulation';

const ordersPlay: SimulationPlay<OrdersSimulation> = {
  world: () => new OrdersSimulation(),
  steps: ordersSteps,
  commands: { size: 'max', maxCommands: 60, minCommands: 15 },
  target: 'make soak-orders',
};

/** Seeds past the first thousand whose schedules broke a rule before its fault was fixed, each
 * with what went wrong then. */
const fixedFaults: [string, number, string][] = [
  ["a start whose agent.new TKH did not answer in time failed while its agent worked on unseen", 1328, 'session follows the last outcome'],
  ["a follow-up just pressed took a list TKH did not answer for its conversation gone, and a new start replaced the live run", 1455, 'session follows the last outcome'],
  ['a start whose running session the store refused once stopped its agent and failed the run', 1505, 'session follows the last outcome'],
  ["a start cancelled once TKH made its conversation kept none, so the person's take-up in TKH went unfollowed", 1446, 'session follows the last outcome'],
  ['a new start replaced a run whose outcome was not recorded yet, and the outcome was lost', 1966, 'one comment per outcome'],
  ['a start replaced a run it had never read while the store could not list the sessions', 1132, 'one comment per outcome'],
  ['a start replaced an ended run the person had taken up while the reconnection was reading it', 1486, 'one comment per outcome'],
  ['a turn TKH cut short at a cancel was commented as an outcome', 1835, 'one comment per outcome'],
  ['an idle finished a turn that was not the last one TKH counts', 1429, 'one comment per outcome'],
  ["a Cancel waited for TKH's count of the turns before it was stored, and a quit lost it", 1731, 'a cancel ends the run'],
  ['a turn told after a start replaced its run went to no record', 1714, 'record holds every turn'],
  ['a Send whose prompt TKH may have taken failed, and dropped its follow-up, when its conversation could not be looked up', 1622, 'a follow-up outlives a quit'],
  ['a follow-up stored for a run whose conversation TKH deleted was dropped', 1833, 'a follow-up outlives a quit'],
  ["a finish after TKH restarted asked the export of a window TKH no longer knew, found no window on the folder as TKH did not list its windows, and commented the run as finished without a summary", 1135, 'one comment per outcome'],
  ["a follow-up TKH took was stored done only at the next settling of the follow-ups, a quit came first, and once TKH deleted its conversation the record, which the service had been down for, did not hold its turn: it went again in a new conversation", 1833, 'a follow-up is sent once'],
  ['a start replaced a run whose finish the store then refused, and the outcome was lost', 12652, 'one comment per outcome'],
  ["a start replaced a run while the store's refusal of its finish was being read, before the finish was owed again", 15052, 'one comment per outcome'],
  ['a start replaced a done run whose later turns TKH told with no row counting them, unseen that the person had taken it up', 9944, 'one comment per outcome'],
  ['a start replaced a run shown done by a finish the store then refused, and the outcome was lost', 4881, 'one comment per outcome'],
  ["an idle TKH told before the page took the run's last turn finished that turn alone, past an answered outcome never heard", 2692, 'one comment per outcome'],
  ["a finish owed from before the person took the run up decided from TKH's older idle row, set the run back and ended it there", 3312, 'session follows the last outcome'],
  ['a run whose conversation was closed while the closed list could not be read stayed paused for good', 19613, 'session follows the last outcome'],
  ['a start TKH answered neither ask for failed while the agent TKH started for it worked on unseen', 8617, 'session follows the last outcome'],
  ["a cut start taken up at a connection went on outside its conversation's steps, and a second look finished its outcome again", 8132, 'one comment per outcome'],
  ["an ended run's turns stayed owed for good once TKH told its last turn after saying its agent was idle", 2943, 'nothing owed'],
  ['a conversation deleted once TKH restarted stayed owed for good, judged by the row TKH gave before it went away', 4099, 'nothing owed'],
  ["an ended run's turns stayed owed for good once TKH did not answer their read in time, as TKH stayed connected", 12230, 'nothing owed'],
  ["a run whose conversation TKH's lists no longer held kept its turns owed for good once the store refused its end, as no read of TKH had said it gone", 11283, 'nothing owed'],
  ['the take-up of a cut start at a connection saved the run running over the Cancel the person clicked meanwhile', 15931, 'a cancel ends the run'],
  ['a cancel of a new run took the place of the stop a run before still owed, and that agent worked on', 14814, 'a cancel stops the agent'],
  ["a cancel a quit cut short was taken as done when the agent went idle at the end of its own turn, and TKH passed on the person's message queued before the click", 9837, 'a cancel stops the agent'],
  ["a cancelled run's record was taken as whole from the count stored at the click, with no word of TKH since, and lacked the turn its agent's stop ended with", 19978, 'record holds every turn'],
  ["a turn's older upload the service refused after its final one left the older text owed, and a close in TKH sent it final", 16588, 'no turn final before TKH gave it'],
  ['a read asked before a turn was told sent its older text again once the told one had gone', 19504, 'no turn sent twice'],
  ['a follow-up pressed for a run whose conversation TKH deleted waited for good, as the turns heard whole served the look for it', 4103, 'a follow-up is sent once'],
  ['a Send pressed while TKH was away connected to TKH before it stored the follow-up, and a quit meanwhile lost it', 2246, 'a follow-up outlives a quit'],
  ['a follow-up TKH took, whose conversation the person deleted after a quit cut its end, was sent again in a new conversation', 15550, 'a follow-up is sent once'],
  ['a quit fell between a connection storing the turns TKH counted and finishing the outcome the person had answered among them, and the first turn told after the reopening finished only a later one', 14827, 'one comment per outcome'],
  ["the store refused the finish of an outcome the person had answered, a quit followed, and the person's first turn told after the reopening finished only the outcome it answered", 4424, 'one comment per outcome'],
  ["the finish of an outcome the person had answered found TKH away, and the finish of a later turn owed behind it was recorded first, leaving the answered one uncommented", 18853, 'one comment per outcome'],
  ["the record of a conversation the person deleted was sealed with an older text of the agent's last turn than TKH told, the later one refused while the service was down, and that older text was commented", 3676, 'one comment per outcome'],
  ["TKH's answer to a cancel sent before the person wrote on was taken for that of the Cancel they clicked after, and the agent worked on", 12836, 'a cancel stops the agent'],
  ["a cancel owed after a reopening was sent as the agent's turn ended, from a read before that end, though the person had queued a turn behind it", 19278, 'last outcome'],
  ["the agent's reply to a person's turn written before a start replaced their run, told after it, went to no record", 2985, 'record holds every turn'],
  ["a person's take-up in TKH of a run a start replaced, told after the start, left its outcome without its comment", 2985, 'one comment per outcome'],
  ["a read TKH answered on its next connection reached the page before it heard TKH go and come back, and that connection read the conversation a third time", 7040, 'read whole at most twice'],
  ['a read still out when TKH came back was counted only on the connection it was asked on, and the new one read the conversation a third time', 15755, 'read whole at most twice'],
  ["a Send pressed while the store had not answered a finish stored the follow-up on the finished run, and the store, refusing the finish, kept the run done with no outcome comment", 3551, 'one comment per outcome'],
  ["a cancel was asked of TKH while its save was out, as owed flows ran again, and the store then refused it: the agent stopped under a run the store kept running", 12507, 'nothing owed'],
  ['a Cancel clicked while a cut start looked for its conversation left the agent TKH had started for it working', 19835, 'a cancel stops the agent'],
  ['the start a follow-up made once its conversation was deleted took the words off the stored run, and a quit before TKH got them lost them', 16891, 'a follow-up outlives a quit'],
  ["the outcome of a take-up of a run a start replaced, caught up after a reopening, was commented after the new run's own outcome", 12224, 'one comment per outcome'],
  ["a cut start whose folder's closed conversations TKH did not list at a connection was looked for again on those same lists for good, and its run went unfollowed", 2383, 'session follows the last outcome'],
  ["the agent's long last turn, told clipped, was sealed so on its record once the person deleted the conversation, and that clipped text was commented as the run's outcome", 1858, 'a clipped text is never its outcome'],
  ['a start stored over a run the person cancelled while the start looked at it dropped the stop that run owed, and its agent worked on', 3637, 'a cancel stops the agent'],
  ['a finish that found its run shown cancelled by a save the store then refused gave way to that cancel, and the outcome was never recorded', 8052, 'nothing owed'],
  ["a follow-up TKH refused was dropped from the run shown done by a finish still out, and the store, refusing the finish, kept it done with no outcome comment", 9232, 'one comment per outcome'],
  ["the person's turn was decided on the run shown taken up by a Send still out and saved on the run the store held, so once the store refused the Send the run stayed done past the person's turn", 11086, 'one comment per outcome'],
  ['a take-up owed since the store refused it took the run up again once it had ended anew at a later turn in the same moment', 11220, 'session follows the last outcome'],
  ["an ended run TKH closed between its open list and its closed list was taken as listed open, with no count of its turns, and the person's take-up before the close went unread", 3825, 'one comment per outcome'],
  ['a start the person cancelled as shown starting once the store refused its running session saved that run running over the cancel, and its agent worked on', 2707, 'a cancel stops the agent'],
  ["a Cancel's count of the turns TKH held, which came after the person wrote in TKH, took their turn in as the cancelled run's, and a quit lost the take-up saved apart, which no later look found", 11901, 'one comment per outcome'],
  ["a Cancel's count of the turns TKH held took in the person's turn written after the click, so once the store refused the take-up no look found it again", 2218, 'one comment per outcome'],
  ["the person's turn told past turns the page never heard took the cancelled run up there when TKH did not give those, and the outcome the person had answered among them was never commented", 8488, 'one comment per outcome'],
  ["a finish's export in the folder's window found after a restart met that window gone with another restart, and the run was ended as deleted in TKH", 6294, 'one comment per outcome'],
  ['a run whose agent TKH stopped while nobody listened kept its turns owed for good once the store refused the end a connection found: nothing owed that end again', 8031, 'nothing owed'],
  ['a run whose conversation TKH deleted kept its turns owed for good once the store refused the end a connection found: nothing owed that end again', 18411, 'nothing owed'],
  ['a follow-up TKH took was stored done on the run shown done by a finish still out, and the store, refusing the finish, kept it done with no outcome comment', 8601, 'one comment per outcome'],
  ["a run the person took up while TKH was away, its agent working on past the outcome they answered among the turns never heard, left that outcome without its comment", 13465, 'one comment per outcome'],
];

/** The rules a failure's message names, each once. */
function rulesOf(message: string): string[] {
  const broken = message.split('Broken rules:\n')[1]?.split('\nReplay:')[0] ?? '';
  return [...new Set(broken.split('\n').filter(Boolean).map((line) => line.split(':')[0]))];
}

const soak = process.env.SOAK_ORDERS === '1';

describe.skipIf(soak)("the work engine over seeded schedules in the application's orders", () => {
  it('keeps every rule', async () => {
    for (const seed of seedsUpTo(Number(process.env.ORDERS_SEEDS || 1000))) await play(ordersPlay, seed);
  }, 1800_000);

  it.each(fixedFaults)('keeps its rule where once %s (seed %i)', async (_fault, seed, rule) => {
    await play(ordersPlay, seed, undefined, rule);
  }, 60_000);
});

describe.runIf(soak)("the work engine over many seeded schedules in the application's orders", () => {
  it('keeps every rule', async () => {
    const seed = process.env.SEED;
    if (seed) return play(ordersPlay, Number(seed), process.env.SIM_PATH || undefined, process.env.SIM_RULE);
    const failing = new Map<string, number[]>();
    const listed = process.env.SEED_LIST?.split(',').map(Number);
    for (const each of listed ?? seedsUpTo(Number(process.env.SEEDS || 20_000))) {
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
