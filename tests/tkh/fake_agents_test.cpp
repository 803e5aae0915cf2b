// The fake companion's agent side, played over the real bridge: what the work area's tests
// rely on when they script a run.
#include "fakes/fake_agents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "hook_fixture.hpp"
#include "tkh/hook_request.hpp"

namespace brindle::testing {
namespace {

using json = nlohmann::json;

// Runs a scripted companion behind the real hook connection. Tests pick a script with start() or
// play(), ask through request(), and read what the companion told by itself from the events the
// fixture gathers. The two ways are separate, so an answer and an event about the same change may
// be seen at different moments.
class FakeAgentSide : public HookFixture {
 protected:
  void start(fakes::FakeRunKind run, int turns = 1, int history = 0,
             std::chrono::milliseconds new_answer_after = 0ms) {
    fakes::FakeAgentScript agents;
    agents.run = run;
    agents.turns = turns;
    agents.history = history;
    play(std::move(agents), new_answer_after);
  }

  // Sets the projects and the run time over whatever the given script holds, so a test cannot
  // choose those two through `agents`.
  void play(fakes::FakeAgentScript agents, std::chrono::milliseconds new_answer_after = 0ms) {
    fakes::FakeCompanionScript script;
    script.new_answer_after = new_answer_after;
    script.agents = std::move(agents);
    // Handles follow this order: acme is p1 and lib is p2. An empty name makes the project go by
    // the last part of its path, "acme".
    script.agents.projects = {{"/home/r/acme", ""}, {"/home/r/lib", "Library"}};
    script.agents.run_time = 50ms;
    fake = start_fake(std::move(script));
    ASSERT_TRUE(connect());
  }

  // Gives a failed request as {"error": message} instead of failing the test, so that refusals can
  // be compared as JSON like any other answer. A request gets 2 s.
  json request(std::string method, json params) {
    auto reply = run(hook_request(hook->connection(), std::move(method), std::move(params), 2s,
                                  hook->timings()));
    if (!reply) return {{"error", reply.error().message}};
    return *reply;
  }

  // The method of every TKH event so far.
  std::vector<std::string> event_methods() const {
    std::vector<std::string> methods;
    for (const auto& payload : events_named("tkh:event")) methods.push_back(payload["method"]);
    return methods;
  }

  // Opens the first project and starts an agent in it; gives the conversation id.
  std::string start_agent() {
    // The first window opened is w1, the name that the later requests use; a test that opened
    // another window before would break this.
    auto window = request("projects.open", {{"project", "p1"}, {"where", "new"}})["window"];
    EXPECT_EQ(window, "w1");
    auto started = request("agent.new",
                           {{"w", "w1"}, {"agentId", "veldra"}, {"prompt", "Brief"}, {"key", "k"}});
    EXPECT_EQ(started["status"], "starting");
    return started["conversation"];
  }

  // Asks the companion anew on each call. A conversation that is not listed, such as a closed one,
  // gives an empty string, which equals none of the statuses waited for.
  std::string status_of(const std::string& id) {
    auto listed = request("agent.conversations", {{"w", "w1"}});
    for (const auto& row : listed["conversations"])
      if (row["id"] == id) return row["status"];
    return "";
  }

  std::unique_ptr<fakes::FakeCompanion> fake;
};

TEST_F(FakeAgentSide, KnowsItsProjectsAndOpensThemInWindows) {
  start(fakes::FakeRunKind::Outcome);
  EXPECT_EQ(request("projects.lookup", {{"path", "/home/r/lib"}}),
            json::parse(R"({"handle":"p2","path":"/home/r/lib","window":null})"));
  // Paths are compared with their case: ACME is not acme, and an unknown path gives null rather
  // than an error.
  EXPECT_EQ(request("projects.lookup", {{"path", "/home/r/ACME"}}), nullptr);
  EXPECT_EQ(request("projects.open", {{"project", "p2"}, {"where", "new"}}),
            json({{"window", "w1"}}));
  // Only p2 was opened, so it alone has a window; p1 still shows null.
  EXPECT_EQ(request("projects.list", json::object()),
            json::parse(
                R"({"projects":[{"handle":"p1","path":"/home/r/acme","name":"acme","window":null},)"
                R"({"handle":"p2","path":"/home/r/lib","name":"Library","window":"w1"}]})"));
  EXPECT_EQ(request("agent.new", {{"w", "w9"}, {"prompt", "x"}}),
            json({{"error", "window-closed: w9"}}));
  EXPECT_EQ(request("agent.catalog", json::object())["defaultAgent"], "veldra");
}

TEST_F(FakeAgentSide, AnAgentWorksAWhileAndAnswersWithAnOutcomeBlock) {
  start(fakes::FakeRunKind::Outcome);
  auto id = start_agent();
  // Waits for the status and the event count together: the status comes by request, and idle may
  // be read before the event that tells it has arrived.
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle" && event_methods().size() == 3; }));
  EXPECT_EQ(event_methods(),
            (std::vector<std::string>{"agent.status", "agent.turn", "agent.status"}));
  auto turns = request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"];
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0]["blocks"][0]["text"], "Brief");
  EXPECT_EQ(turns[1]["stopReason"], "end_turn");
  EXPECT_EQ(turns[1]["blocks"][0]["text"], fakes::FakeAgents::outcome_text());
  // Turns count from 0, the brief, so turn 1 is the agent's answer.
  EXPECT_EQ(request("agent.export", {{"w", "w1"}, {"conversation", id}, {"turn", 1}})["text"],
            fakes::FakeAgents::outcome_text());

  request("agent.prompt",
          {{"w", "w1"}, {"conversation", id}, {"text", "Also docs"}, {"key", "k2"}});
  // The prompt adds four events to the first three: the person's turn, busy, the agent's turn and
  // idle.
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle" && event_methods().size() == 7; }));
  // The person's turn is told like the agent's, before the agent answers it.
  auto prompted = events_named("tkh:event")[3];
  EXPECT_EQ(prompted["method"], "agent.turn");
  // The brief is 0 and the first answer 1, so the prompt is turn 2.
  EXPECT_EQ(prompted["payload"]["index"], 2);
  EXPECT_EQ(prompted["payload"]["turn"]["role"], "user");
  EXPECT_EQ(prompted["payload"]["turn"]["blocks"][0]["text"], "Also docs");
  EXPECT_EQ(request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"].size(), 4u);
}

TEST_F(FakeAgentSide, TellsWhenEachTurnWasWritten) {
  start(fakes::FakeRunKind::Outcome);
  // A second of slack below the start of the run.
  auto before = std::chrono::system_clock::now() - 1s;
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle"; }));
  auto turns = request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"];
  ASSERT_EQ(turns.size(), 2u);
  for (const auto& turn : turns) {
    std::tm written{};
    std::istringstream text(turn["at"].get<std::string>());
    // Reads up to the whole seconds; what follows them in the text is not looked at.
    text >> std::get_time(&written, "%Y-%m-%dT%H:%M:%S");
    ASSERT_FALSE(text.fail()) << turn["at"];
    // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
    auto at = std::chrono::system_clock::from_time_t(timegm(&written));
    // `at` has no fractions, so the lower bound is cut to whole seconds as well. Otherwise a turn
    // written in the same second as `before` could count as earlier.
    EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::seconds>(before));
    EXPECT_LE(at, std::chrono::system_clock::now());
  }
}

// idle_after keeps the agent busy beyond its last turn and dormant_after then puts it to sleep, so
// the statuses run busy, idle, dormant, and opening the project again brings back idle.
TEST_F(FakeAgentSide, AnAgentBusyAfterItsLastTurnIdlesThenSleepsUntilItsFolderIsOpened) {
  fakes::FakeAgentScript agents;
  agents.idle_after = 300ms;
  agents.dormant_after = 300ms;
  play(std::move(agents));
  auto id = start_agent();
  // The three events are busy, the turn, and a status that still says busy. Idle and dormant make
  // them five, and waking makes six.
  ASSERT_TRUE(eventually([&] { return event_methods().size() == 3; }));
  EXPECT_EQ(status_of(id), "busy");
  // The brief and the answer: the turns are complete although the agent still counts as busy.
  EXPECT_EQ(request("agent.conversations", {{"w", "w1"}})["conversations"][0]["turns"], 2);
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle"; }));
  ASSERT_TRUE(eventually([&] { return status_of(id) == "dormant"; }));
  ASSERT_EQ(event_methods().size(), 5u);

  request("projects.open", {{"project", "p1"}, {"where", "new"}});
  // The status is idle as soon as the open has been answered; the event about it may come later,
  // hence the wait below.
  EXPECT_EQ(status_of(id), "idle");
  ASSERT_TRUE(eventually([&] { return event_methods().size() == 6; }));
  auto woken = events_named("tkh:event").back();
  EXPECT_EQ(woken["method"], "agent.status");
  EXPECT_EQ(woken["payload"]["conversation"]["status"], "idle");
  EXPECT_EQ(woken["payload"]["w"], "w1");
}

TEST_F(FakeAgentSide, ARunOfSeveralTurnsPlaysWorkingNotesBeforeItsAnswer) {
  start(fakes::FakeRunKind::Outcome, 3);
  auto id = start_agent();
  // Busy, three agent turns and idle make five events.
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle" && event_methods().size() == 5; }));
  std::vector<json> played;
  for (const auto& payload : events_named("tkh:event"))
    if (payload["method"] == "agent.turn")
      played.push_back({payload["payload"]["index"], payload["payload"]["turn"]["stopReason"]});
  // Numbering starts at 1 because the brief is turn 0. Only the last turn stops with end_turn; the
  // notes before it stop with tool_use.
  EXPECT_EQ(played, (std::vector<json>{{1, "tool_use"}, {2, "tool_use"}, {3, "end_turn"}}));
  auto turns = request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"];
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_EQ(turns[1]["blocks"][0]["text"], "Working: step 1 of 3.");
  EXPECT_EQ(turns[2]["blocks"][0]["text"], "Working: step 2 of 3.");
  EXPECT_EQ(turns[3]["blocks"][0]["text"], fakes::FakeAgents::outcome_text());
}

TEST_F(FakeAgentSide, ALongConversationHoldsItsEarlierWorkAfterTheBrief) {
  start(fakes::FakeRunKind::Outcome, 2, 3);
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle" && event_methods().size() == 4; }));
  auto turns = request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"];
  // One brief, three turns of earlier work and two of the run make six. The run's own turns are
  // therefore 4 and 5, and with busy and idle they give the four events waited for above.
  ASSERT_EQ(turns.size(), 6u);
  EXPECT_EQ(turns[0]["blocks"][0]["text"], "Brief");
  EXPECT_EQ(turns[1]["blocks"][0]["text"], "Earlier work: step 1.");
  EXPECT_EQ(turns[3]["blocks"][0]["text"], "Earlier work: step 3.");
  EXPECT_EQ(turns[4]["blocks"][0]["text"], "Working: step 1 of 2.");
  // Only the run's own turns are told as events, numbered after the earlier ones.
  std::vector<json> played;
  for (const auto& payload : events_named("tkh:event"))
    if (payload["method"] == "agent.turn") played.push_back(payload["payload"]["index"]);
  EXPECT_EQ(played, (std::vector<json>{4, 5}));
}

TEST_F(FakeAgentSide, AStartWhoseAnswerIsHeldRunsItsAgentAllTheSame) {
  // The answer to agent.new is held for ten minutes, far beyond the 2 s that request() allows, so
  // the start looks failed to its caller while the agent runs.
  start(fakes::FakeRunKind::Outcome, 1, 0, 10min);
  request("projects.open", {{"project", "p1"}, {"where", "new"}});
  // Asks directly because start_agent() expects an answer with the status "starting".
  auto started =
      request("agent.new", {{"w", "w1"}, {"agentId", "veldra"}, {"prompt", "Brief"}, {"key", "k"}});
  EXPECT_TRUE(started.contains("error")) << started;
  // The id was lost with the answer, so the conversation is found through the list, which must
  // hold exactly this one.
  auto rows = request("agent.conversations", {{"w", "w1"}})["conversations"];
  ASSERT_EQ(rows.size(), 1u);
  auto id = rows[0]["id"].get<std::string>();
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle"; }));
  EXPECT_EQ(
      request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"][0]["blocks"][0]["text"],
      "Brief");
}

TEST_F(FakeAgentSide, ALongAgentTurnIsToldClippedAndExportedWhole) {
  fakes::FakeAgentScript agents;
  // The outcome text is longer than 12 characters and is cut to its first 12; "Brief" has 5 and
  // stays whole, with clipped false.
  agents.clip_at = 12;
  play(std::move(agents));
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] { return status_of(id) == "idle"; }));
  auto whole = fakes::FakeAgents::outcome_text();
  // Event 0 is the busy status, so event 1 is the agent's turn.
  auto told = events_named("tkh:event")[1]["payload"]["turn"]["blocks"][0];
  EXPECT_EQ(told["text"], whole.substr(0, 12));
  EXPECT_EQ(told["clipped"], true);
  auto turns = request("agent.open", {{"w", "w1"}, {"conversation", id}})["turns"];
  EXPECT_EQ(turns[0]["blocks"][0]["text"], "Brief");
  EXPECT_EQ(turns[0]["blocks"][0]["clipped"], false);
  EXPECT_EQ(turns[1]["blocks"][0]["text"], whole.substr(0, 12));
  EXPECT_EQ(turns[1]["blocks"][0]["clipped"], true);
  // The export is the one way here to get the full text, as both the event and agent.open give the
  // cut one.
  EXPECT_EQ(request("agent.export", {{"w", "w1"}, {"conversation", id}, {"turn", 1}})["text"],
            whole);
}

TEST_F(FakeAgentSide, ARunFailsOrIsCancelledInTkh) {
  start(fakes::FakeRunKind::Fails);
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] { return status_of(id) == "failed"; }));
  // The failed conversation stays in the list, and its row carries the reason.
  auto row = request("agent.conversations", {{"w", "w1"}})["conversations"][0];
  EXPECT_EQ(row["error"], "The agent crashed.");
}

TEST_F(FakeAgentSide, ACancelledRunIsClosedAndCanBeReopened) {
  start(fakes::FakeRunKind::Cancelled);
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] {
    // The empty check comes first because back() needs at least one event.
    return !events_named("tkh:event").empty() && event_methods().back() == "agent.closed";
  }));
  // Closing moves the conversation from the open list to the closed one; reopening makes it listed
  // again, as idle.
  EXPECT_EQ(request("agent.conversations", {{"w", "w1"}})["conversations"], json::array());
  EXPECT_EQ(request("agent.closedList", {{"w", "w1"}}), json({{"conversations", {{{"id", id}}}}}));
  request("agent.reopen", {{"w", "w1"}, {"conversation", id}});
  EXPECT_EQ(status_of(id), "idle");
}

TEST_F(FakeAgentSide, AnAgentAsksThroughAGateUntilThePersonCancelsIt) {
  start(fakes::FakeRunKind::Asks);
  auto id = start_agent();
  ASSERT_TRUE(eventually([&] { return event_methods().size() == 3; }));
  EXPECT_EQ(event_methods()[0], "agent.status");
  auto gate = events_named("tkh:event")[1];
  EXPECT_EQ(gate["method"], "agent.gate.pending");
  EXPECT_EQ(gate["payload"]["gates"]["commands"][0]["command"], "npm test");
  // One gate is pending, so one request waits for the person. The agent stands there until the
  // cancel below.
  EXPECT_EQ(request("agent.conversations", {{"w", "w1"}})["conversations"][0]["waiting"], 1);

  request("agent.rename", {{"w", "w1"}, {"conversation", id}, {"title", "ACME-7"}});
  request("agent.cancel", {{"w", "w1"}, {"conversation", id}});
  // Renaming and cancelling together are expected to add a single event to the three before.
  ASSERT_TRUE(eventually([&] { return event_methods().size() == 4; }));
  EXPECT_EQ(status_of(id), "stopped");
  // A request about an unknown conversation is refused with a message that names the id.
  EXPECT_EQ(request("agent.cancel", {{"w", "w1"}, {"conversation", "nope"}}),
            json({{"error", "unknown: no conversation nope"}}));
  // Every request is recorded as it came.
  auto last = json::parse(fake->received().back());
  // request() has waited for the refusal, so the request it belongs to is the last one recorded.
  EXPECT_EQ(last["method"], "agent.cancel");
  EXPECT_EQ(last["params"], json({{"w", "w1"}, {"conversation", "nope"}}));
}

// The agent side alone, its steps fired by the test in the order of their delays, so that where a
// held run stands does not hang on timers.
class HeldFakeAgent : public ::testing::Test {
 protected:
  // Starts an agent in the first project; gives the conversation id.
  std::string start(fakes::FakeAgentScript script) {
    script.projects = {{"/home/r/acme", ""}};
    agents.emplace(std::move(script));
    ask("projects.open", {{"project", "p1"}, {"where", "new"}});
    return ask("agent.new",
               {{"w", "w1"}, {"agentId", "veldra"}, {"prompt", "Brief"}})["conversation"];
  }

  // Asks the agent side directly. The steps that come with an answer are kept in `waiting` instead
  // of being timed, so nothing of a run happens until fire() is called. A refusal gives {"error":
  // ...}, as request() does over the bridge.
  json ask(const std::string& method, json params) {
    auto answer = agents->answer(method, params);
    for (auto& step : answer->steps) waiting.push_back(std::move(step));
    return answer->result ? json::parse(answer->result->dump()) : json{{"error", answer->error}};
  }

  json on(const std::string& id, const std::string& method) {
    return ask(method, {{"w", "w1"}, {"conversation", id}});
  }

  // Fires every step waiting; gives what they told: each event's method, and an agent turn's index.
  std::vector<std::string> fire() {
    // Taking the list out leaves `waiting` empty, so a second fire() repeats nothing and runs only
    // what later requests added.
    auto steps = std::exchange(waiting, {});
    // Delays give the order and are not waited for. The stable sort keeps steps with equal delays
    // as they were queued.
    std::ranges::stable_sort(steps, {}, &fakes::FakeStep::after);
    std::vector<std::string> told;
    for (auto& step : steps) {
      for (const auto& event : step.fire()) {
        // A turn becomes "turn 1", another event its method and the conversation's status, such as
        // "agent.status busy". An event with no conversation or status ends in a bare space.
        told.push_back(event.method == "agent.turn"
                           ? "turn " + event.payload["index"].dump()
                           : event.method + " " +
                                 event.payload.value("conversation", json::object())
                                     .value("status", std::string()));
      }
    }
    return told;
  }

  json last_turn(const std::string& id) { return on(id, "agent.open")["turns"].back(); }
  // The conversation's last turn as a read gives it: its stop reason and its first block's text.
  std::pair<json, json> last_turn_says(const std::string& id) {
    // Reads through agent.open, so it sees a turn that is still being written and has not been
    // told as finished. Such a turn has a null stop reason.
    json last = last_turn(id);
    return {last["stopReason"], last["blocks"][0]["text"]};
  }

  // Empty until start() builds it from the test's script; ask() needs it filled.
  std::optional<fakes::FakeAgents> agents;
  std::vector<fakes::FakeStep> waiting;
};

using Told = std::vector<std::string>;

TEST_F(HeldFakeAgent, StandsStillBeforeItsNextTurnUntilReleased) {
  fakes::FakeAgentScript script;
  script.turns = 3;
  // A hold names the index of the turn it stands before, with the brief as 0. The run tells turn
  // 1, stops before turn 2, and after the release goes on through 3 to idle.
  script.hold_at = {2};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1"}));
  EXPECT_EQ(on(id, "agent.release"), json::object());
  EXPECT_EQ(fire(), (Told{"turn 2", "turn 3", "agent.status idle"}));
}

TEST_F(HeldFakeAgent, StaysBusyAfterItsAnswerUntilReleased) {
  fakes::FakeAgentScript script;
  script.idle_after = 300ms;
  // The run has one agent turn, so index 2 lies past its end and the hold stands between the
  // answer and the idle status.
  script.hold_at = {2};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1", "agent.status busy"}));
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"agent.status idle"}));
}

TEST_F(HeldFakeAgent, ReleasedBeforeItGetsThereItPassesItsHold) {
  fakes::FakeAgentScript script;
  script.turns = 3;
  script.hold_at = {2};
  auto id = start(std::move(script));
  // The release comes before any step has fired. It is remembered, so the run later goes past turn
  // 2 without stopping.
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1", "turn 2", "turn 3", "agent.status idle"}));
}

TEST_F(HeldFakeAgent, CancelledWhileHeldItWritesItsLastTurnOnceReleased) {
  fakes::FakeAgentScript script;
  script.turns = 3;
  script.hold_at = {2};
  script.cancel_says = "Stopped in the middle of step two.";
  auto id = start(std::move(script));
  fire();
  on(id, "agent.cancel");
  // The stopped status is told at once, but the last turn waits at the hold. Once released it
  // comes as turn 2 with the words of cancel_says, and turn 3 is never told.
  EXPECT_EQ(fire(), (Told{"agent.status stopped"}));
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"turn 2"}));
  EXPECT_EQ(last_turn_says(id),
            (std::pair<json, json>{"cancelled", "Stopped in the middle of step two."}));
}

TEST_F(HeldFakeAgent, CancelledWhileWritingATurnItEndsThatTurnOnlyLater) {
  fakes::FakeAgentScript script;
  script.turns = 2;
  script.writing = 100ms;
  script.hold_at = {2};
  script.cancel_says = "Stopped in the middle of step two.";
  script.cancel_ends_after = 1500ms;
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1"}));
  EXPECT_EQ(on(id, "agent.cancel"), json::object());
  // Cancelling leaves two steps. The second carries the 1500 ms of cancel_ends_after, which puts
  // the end of the turn behind the stopped status.
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[1].after, 1500ms);
  // Turn 1 is told a second time, now as cancelled and with the words of cancel_says: the cancel
  // ends the turn that was being written and starts no new one.
  EXPECT_EQ(fire(), (Told{"agent.status stopped", "turn 1"}));
  EXPECT_EQ(last_turn_says(id),
            (std::pair<json, json>{"cancelled", "Stopped in the middle of step two."}));
}

TEST_F(HeldFakeAgent, CancelledItSaysIdleBeforeItTellsItsLastWords) {
  fakes::FakeAgentScript script;
  script.turns = 3;
  // Two holds need two releases: the first lets the idle status out, the second the last words.
  script.hold_at = {2, 3};
  script.cancel_says = "Stopped in the middle of step two.";
  script.idle_before_end = 400ms;
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1"}));
  on(id, "agent.cancel");
  // Cancelled at its hold, the agent tells nothing yet, not even a changed status.
  EXPECT_EQ(fire(), Told{});
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"agent.status idle"}));
  // Idle is already told, but a read finds the turn unfinished: a null stop reason and only the
  // beginning of cancel_says. A reader that takes idle for the end would get half a sentence.
  EXPECT_EQ(last_turn_says(id), (std::pair<json, json>{nullptr, "Stopped in the middle"}));
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"turn 2", "turn 2"}));
  EXPECT_EQ(last_turn_says(id),
            (std::pair<json, json>{"cancelled", "Stopped in the middle of step two."}));
}

TEST_F(HeldFakeAgent, SaysIdleBeforeItTellsItsLastTurn) {
  fakes::FakeAgentScript script;
  script.idle_before_end = 400ms;
  // With idle told ahead of turn 1, index 2 stands between the two, so the test can read the
  // unfinished turn while the status already says idle.
  script.hold_at = {2};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "agent.status idle"}));
  EXPECT_EQ(last_turn_says(id), (std::pair<json, json>{nullptr, fakes::kFakeAgentSays}));
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"turn 1"}));
  EXPECT_EQ(last_turn_says(id),
            (std::pair<json, json>{"end_turn", fakes::FakeAgents::outcome_text()}));
}

TEST_F(HeldFakeAgent, APromptsRunHeldTellsNotEvenThePersonsTurnUntilReleased) {
  fakes::FakeAgentScript script;
  // The first run ends with turn 1. The prompt is then turn 2 and its answer turn 3, and a hold on
  // 3 keeps back the whole run of the prompt, the person's turn included.
  script.hold_at = {3};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1", "agent.status idle"}));
  ask("agent.prompt", {{"w", "w1"}, {"conversation", id}, {"text", "Go on"}});
  EXPECT_EQ(fire(), Told{});
  on(id, "agent.release");
  EXPECT_EQ(fire(), (Told{"turn 2", "agent.status busy", "turn 3", "agent.status idle"}));
}

TEST_F(HeldFakeAgent, APromptsRunIsFreeOfTheHold) {
  fakes::FakeAgentScript script;
  // Holds the first run before its only answer. The prompt's run needs no release: the person's
  // message takes index 1 and its answer index 2, and the held answer is not told.
  script.hold_at = {1};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy"}));
  ask("agent.prompt", {{"w", "w1"}, {"conversation", id}, {"text", "Go on"}});
  EXPECT_EQ(fire(), (Told{"turn 1", "agent.status busy", "turn 2", "agent.status idle"}));
}

TEST_F(HeldFakeAgent, PassesThePersonsQueuedMessagesOnAsItsAgentEnds) {
  fakes::FakeAgentScript script;
  // Each queued message adds four events to the three of the first run: the person's turn, busy,
  // the answer and idle. Two messages make eleven, with the person's turns at 2 and 4.
  script.queued = {"Also handle receipts.", "Refunds too?"};
  auto id = start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1", "agent.status idle", "turn 2",
                          "agent.status busy", "turn 3", "agent.status idle", "turn 4",
                          "agent.status busy", "turn 5", "agent.status idle"}));
  auto turns = on(id, "agent.open")["turns"];
  EXPECT_EQ(turns[2]["role"], "user");
  EXPECT_EQ(turns[2]["blocks"][0]["text"], "Also handle receipts.");
  EXPECT_EQ(turns[4]["blocks"][0]["text"], "Refunds too?");
  auto last = turns[5]["blocks"][0]["text"].get<std::string>();
  // The last answer names the second message, which shows that the messages were answered one by
  // one rather than together.
  EXPECT_NE(last.find(R"("result": "Answered: Refunds too?")"), std::string::npos) << last;
  EXPECT_EQ(turns[5]["stopReason"], "end_turn");
}

TEST_F(HeldFakeAgent, PassesAQueuedMessageOnWithNoIdleBeforeIt) {
  fakes::FakeAgentScript script;
  script.queued = {"Also handle receipts."};
  // Leaves out the idle between turn 1 and the queued message, giving six events instead of seven.
  // Idle then comes once, at the very end.
  script.queued_without_idle = true;
  start(std::move(script));
  EXPECT_EQ(fire(), (Told{"agent.status busy", "turn 1", "turn 2", "agent.status busy", "turn 3",
                          "agent.status idle"}));
}

}  // namespace
}  // namespace brindle::testing
