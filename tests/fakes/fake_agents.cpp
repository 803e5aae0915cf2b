/*
 * Answers a client's requests about projects and agent conversations from a script, in memory and
 * with no agent behind them. A request is applied at once and comes back with a reply and, where
 * something is to follow, timed steps; the caller runs these later, and each may change the
 * conversation and returns the events to tell. A project has to be opened before a conversation
 * can start, since conversations belong to the window that opening gives. A prompt or a cancel
 * raises the conversation's run number, which makes the steps of older runs do nothing. Scripted
 * holds keep a run's steps back until a release returns them.
 */
#include "fakes/fake_agents.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>

namespace brindle::fakes {
namespace {

using ordered_json = nlohmann::ordered_json;

// A missing member, one that is not a string and params that are not an object all read as empty
// text. An id or a window read that way matches nothing, so the lookups need no check of their
// own.
std::string text_member(const nlohmann::json& params, const char* key) {
  auto found = params.find(key);
  return found != params.end() && found->is_string() ? found->get<std::string>() : "";
}

// A path that ends in a slash has an empty file name, so the name then comes from its parent path:
// "/work/app" and "/work/app/" both give "app".
std::string folder_name(const std::string& path) {
  auto name = std::filesystem::path(path).lexically_normal().filename().string();
  return name.empty() ? std::filesystem::path(path).parent_path().filename().string() : name;
}

// A success has an empty error, a failure has no value at all. A JSON null is therefore still a
// success, which projects.lookup uses for a path it does not find.
FakeAgentAnswer result(ordered_json value, std::vector<FakeStep> steps = {}) {
  return {std::move(value), "", std::move(steps)};
}

FakeAgentAnswer failure(std::string error) { return {std::nullopt, std::move(error), {}}; }

constexpr char kGateCommand[] = "npm test";

}  // namespace

std::optional<FakeRunKind> fake_run_kind(std::string_view name) {
  if (name == "outcome") return FakeRunKind::Outcome;
  if (name == "plain") return FakeRunKind::Plain;
  if (name == "fails") return FakeRunKind::Fails;
  if (name == "cancelled") return FakeRunKind::Cancelled;
  if (name == "asks") return FakeRunKind::Asks;
  return std::nullopt;
}

ordered_json FakeAgentScript::default_catalog() {
  // The JSON library reads a braced list as an object when each of its elements is a pair that
  // begins with a string, and as an array otherwise. The extra pair of braces around each id keeps
  // these lists arrays of objects.
  return {{"agents",
           {{{"id", "veldra"}, {"name", "Veldra"}, {"available", true}},
            {{"id", "copilot"}, {"name", "Copilot"}, {"available", true}, {"models", false}}}},
          {"defaultAgent", "veldra"},
          {"reliance", {{{"id", 2}}, {{"id", 4}}}},
          {"models", {{{"id", ""}}, {{"id", "claude-opus-4"}, {"efforts", {"low", "high"}}}}},
          {"efforts", {{{"id", "low"}}, {{"id", "medium"}}, {{"id", "high"}}}}};
}

// The result goes through the JSON writer so that quotes and line breaks in it are escaped and the
// block stays valid. The spoken words come first because a row's preview shows only the first line
// of a turn.
std::string FakeAgents::outcome_text(std::string_view says, std::string_view result) {
  return std::string(says) +
         "\n\n```brindle-outcome\n"
         R"({"status": "done", "result": )" +
         ordered_json(result).dump() +
         R"(, "done": ["Fixed the session check"], )"
         R"("verified": ["npm test: 42 passed"], "not_done": [], "spin_off": []})"
         "\n```";
}

// Conversation ids begin with the time of construction in milliseconds, so two instances built at
// different milliseconds give different ids although both count from 1.
FakeAgents::FakeAgents(FakeAgentScript script)
    : script_(std::move(script)),
      id_prefix_("conv-" +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()) +
                 "-") {}

std::string FakeAgents::now_text() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  // strftime has no field for milliseconds, so they are printed after it, starting at the length
  // it returned: 7 ms past the second becomes ".007Z".
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

// Handles count from 1, so index 0 is "p1"; projects.open builds the same text to find the project
// again. The window is null until the project has been opened.
ordered_json FakeAgents::project_json(std::size_t index) const {
  const auto& project = script_.projects[index];
  auto window = windows_.find(index);
  return {{"handle", "p" + std::to_string(index + 1)},
          {"path", project.path},
          {"name", project.name.empty() ? folder_name(project.path) : project.name},
          {"window", window == windows_.end() ? ordered_json() : ordered_json(window->second)}};
}

// The preview is the first line of the latest agent turn, found by walking back from the end, and
// stays null while the agent has said nothing. An empty error is told as null too.
ordered_json FakeAgents::row(const Conversation& c) const {
  ordered_json preview;
  for (auto turn = c.turns.rbegin(); turn != c.turns.rend(); ++turn) {
    if (turn->role == "agent") {
      preview = {{"text", turn->text.substr(0, turn->text.find('\n'))}, {"role", "agent"}};
      break;
    }
  }
  return {{"id", c.id},
          {"status", c.status},
          {"waiting", c.waiting},
          {"preview", preview},
          {"error", c.error.empty() ? ordered_json() : ordered_json(c.error)},
          {"turns", c.turns.size()}};
}

ordered_json FakeAgents::status_event(const Conversation& c) const {
  return {{"conversation", row(c)}, {"w", c.window}};
}

// Finds closed and deleted conversations as well; find and step look at those marks themselves.
FakeAgents::Conversation* FakeAgents::by_id(const std::string& id) {
  for (auto& c : conversations_)
    if (c.id == id) return &c;
  return nullptr;
}

// The window has to match as well as the id. A closed conversation is still found, since
// agent.reopen and agent.export work on it.
FakeAgents::Conversation* FakeAgents::find(const nlohmann::json& params) {
  auto* found = by_id(text_member(params, "conversation"));
  return found && !found->deleted && found->window == text_member(params, "w") ? found : nullptr;
}

// Only agent turns are clipped, and only when longer than the limit, counted in bytes: with a
// limit of 10, a text of 10 stays whole and one of 11 is cut to 10. The stored text is untouched,
// so agent.export still gives all of it.
ordered_json FakeAgents::turn_json(const Turn& turn) const {
  bool clipped = turn.role == "agent" && script_.clip_at && turn.text.size() > *script_.clip_at;
  std::string told = clipped ? turn.text.substr(0, *script_.clip_at) : turn.text;
  return {{"role", turn.role},
          {"blocks", {{{"kind", "text"}, {"text", told}, {"clipped", clipped}}}},
          {"stopReason", turn.stop_reason ? ordered_json(*turn.stop_reason) : ordered_json()},
          {"at", turn.at}};
}

FakeEvent FakeAgents::turn_event(const Conversation& c, std::size_t index) const {
  return {"agent.turn",
          {{"conversation", c.id}, {"index", index}, {"turn", turn_json(c.turns[index])}}};
}

// Without a stop reason the turn counts as still being written, which is how cancel recognises it;
// end_turn completes it later.
FakeEvent FakeAgents::agent_turn(Conversation& c, std::string text,
                                 std::optional<std::string> stop_reason) const {
  c.turns.push_back({"agent", std::move(text), std::move(stop_reason)});
  return turn_event(c, c.turns.size() - 1);
}

// Replaces the text of the last turn and tells it under the same index. The turn to be completed
// must therefore still be the last one, with nothing added after it.
FakeEvent FakeAgents::end_turn(Conversation& c, std::string text, std::string stop_reason) const {
  auto& turn = c.turns.back();
  turn.text = std::move(text);
  turn.stop_reason = std::move(stop_reason);
  return turn_event(c, c.turns.size() - 1);
}

// Wraps a change so that it looks the conversation up by id when it runs and does nothing if a
// newer run has begun or the conversation is closed or deleted. The step keeps a pointer to this
// object, which has to stay in place until the step has run.
FakeStep FakeAgents::step(const std::string& id, int run, std::chrono::milliseconds after,
                          std::function<std::vector<FakeEvent>(Conversation&)> change,
                          bool hold_point) {
  return {
      after,
      [this, id, run, after, hold_point, change = std::move(change)]() -> std::vector<FakeEvent> {
        auto* c = by_id(id);
        if (!c || c->run != run || c->closed || c->deleted) return {};
        if (holds(*c, run, hold_point)) {
          // The held step is made anew with its first delay, so after a release it goes through
          // the same checks and can be held again.
          c->held_steps.push_back(step(id, run, after, change, hold_point));
          return {};
        }
        return change(*c);
      }};
}

// Once a run is held, its later steps are held too, hold point or not. Steps of another run are
// then held only at a hold point, so after a cancel the stopped status goes out while the last
// words wait. With no run held, a hold point starts a hold if the script lists the current number
// of turns, and uses that entry up: a hold at 1 stops a new conversation without history before
// its first agent turn.
bool FakeAgents::holds(Conversation& c, int run, bool hold_point) {
  if (c.held_run) return *c.held_run == run || hold_point;
  auto hold = std::ranges::find(c.holds, c.turns.size());
  if (!hold_point || hold == c.holds.end()) return false;
  c.holds.erase(hold);
  c.held_run = run;
  return true;
}

std::vector<FakeStep> FakeAgents::release(Conversation& c) {
  if (!c.held_run) {
    // A release that comes before any hold removes the lowest one still listed, so that the run
    // will not stop there.
    if (auto next = std::ranges::min_element(c.holds); next != c.holds.end()) c.holds.erase(next);
    return {};
  }
  c.held_run.reset();
  auto steps = std::exchange(c.held_steps, {});
  // Delays are counted again from the first held step: 300, 400 and 500 ms become 0, 100 and 200.
  // A step held later but with a shorter delay would come out negative and is set to 0.
  auto from = steps.empty() ? std::chrono::milliseconds(0) : steps.front().after;
  for (auto& held : steps) held.after = std::max(held.after - from, std::chrono::milliseconds(0));
  return steps;
}

// Plans the whole run in advance as steps under a new run number. The status turns busy here, but
// is told only by the first step.
std::vector<FakeStep> FakeAgents::start_run(Conversation& conversation) {
  int run = ++conversation.run;
  // A cancel raises the run number too, so a prompt that follows it already takes the script's
  // later kind.
  FakeRunKind kind = run > 1 && script_.then ? *script_.then : script_.run;
  conversation.status = "busy";
  conversation.error.clear();
  std::vector<FakeStep> steps;
  steps.push_back(step(conversation.id, run, std::chrono::milliseconds(0), [this](Conversation& c) {
    return std::vector<FakeEvent>{{"agent.status", status_event(c)}};
  }));
  // Such a run gets no step that ends it: it stays busy with one gate waiting until a cancel or a
  // new prompt sets the count back to 0.
  if (kind == FakeRunKind::Asks) {
    // It works for the run's time before it asks, as an agent reaches its first command.
    steps.push_back(step(conversation.id, run, script_.run_time, [this](Conversation& c) {
      c.waiting = 1;
      ordered_json gates = {{"commands", {{{"command", kGateCommand}}}},
                            {"edits", ordered_json::array()}};
      return std::vector<FakeEvent>{
          {"agent.gate.pending", {{"conversation", c.id}, {"gates", gates}}},
          {"agent.status", status_event(c)}};
    }));
    return steps;
  }
  for (int note = 1; note < script_.turns; ++note) {
    // The notes split the run time evenly and leave its end to the last words: with 900 ms and 3
    // turns they come at 300 and 600 ms.
    auto at = script_.run_time * note / script_.turns;
    std::string begun = "Working: step " + std::to_string(note);
    std::string whole = begun + " of " + std::to_string(script_.turns) + ".";
    if (script_.writing.count() == 0) {
      steps.push_back(step(
          conversation.id, run, at,
          [this, whole](Conversation& c) {
            return std::vector<FakeEvent>{agent_turn(c, whole, "tool_use")};
          },
          true));
      continue;
    }
    // With a writing time, a note is told twice, first as "Working: step 1" with no stop reason,
    // then whole. The writing time has to be shorter than the gap between notes, as end_turn
    // completes whichever turn is last.
    steps.push_back(step(
        conversation.id, run, at,
        [this, begun](Conversation& c) {
          return std::vector<FakeEvent>{agent_turn(c, begun, std::nullopt)};
        },
        true));
    steps.push_back(step(
        conversation.id, run, at + script_.writing,
        [this, whole](Conversation& c) {
          return std::vector<FakeEvent>{end_turn(c, whole, "tool_use")};
        },
        true));
  }
  bool answers = kind == FakeRunKind::Outcome || kind == FakeRunKind::Plain;
  // The person's queued messages wait for the first run's end.
  bool passes_queued = answers && run == 1 && !script_.queued.empty();
  std::string last_words =
      kind == FakeRunKind::Outcome ? outcome_text(script_.says) : "I changed the login.";
  // The end of the run is a hold point only if the agent answers; a failing or cancelled run's end
  // is held only when the run is held already.
  steps.push_back(step(
      conversation.id, run, script_.run_time,
      [this, kind, passes_queued, last_words](Conversation& c) {
        std::vector<FakeEvent> events;
        switch (kind) {
          case FakeRunKind::Outcome:
          case FakeRunKind::Plain: {
            // The turn is added with its first line only and no event tells it; the idle status
            // goes out alone. The step added below for idle_before_end then tells the turn for the
            // first time, whole.
            if (script_.idle_before_end) {
              c.turns.push_back(
                  {"agent", last_words.substr(0, last_words.find('\n')), std::nullopt});
              c.status = "idle";
              break;
            }
            events.push_back(agent_turn(c, last_words, "end_turn"));
            // With a delay above zero the conversation stays busy here, and end_steps adds the
            // step that turns it idle.
            if (script_.idle_after == std::chrono::milliseconds(0)) c.status = "idle";
            break;
          }
          case FakeRunKind::Fails:
            c.status = "failed";
            c.error = "The agent crashed.";
            break;
          case FakeRunKind::Cancelled:
          case FakeRunKind::Asks:
            c.status = "stopped";
            break;
        }
        // With queued_without_idle the answer leads straight into the next message, so the only
        // status told here is the busy one from pass_queued.
        if (!passes_queued || !script_.queued_without_idle)
          events.push_back({"agent.status", status_event(c)});
        if (passes_queued) pass_queued(c, 0, events);
        if (kind == FakeRunKind::Cancelled) {
          // Closing comes after the status event is built and makes step drop whatever else this
          // run had planned.
          c.closed = true;
          events.push_back({"agent.closed", {{"conversation", c.id}}});
        }
        return events;
      },
      answers));
  if (answers && script_.idle_before_end)
    steps.push_back(step(
        conversation.id, run, script_.run_time + *script_.idle_before_end,
        [this, last_words](Conversation& c) {
          return std::vector<FakeEvent>{end_turn(c, last_words, "end_turn")};
        },
        true));
  // Busy with the person's queued messages, it keeps no idle or dormant time of its own.
  if (passes_queued)
    queued_steps(steps, conversation.id, run);
  else if (answers)
    end_steps(steps, conversation.id, run);
  return steps;
}

// Adds the queued message as the person's turn and tells it before the busy status, in the
// caller's list so that both follow the answer just given.
void FakeAgents::pass_queued(Conversation& c, std::size_t message,
                             std::vector<FakeEvent>& events) const {
  c.turns.push_back({"user", script_.queued[message], std::nullopt});
  c.status = "busy";
  events.push_back(turn_event(c, c.turns.size() - 1));
  events.push_back({"agent.status", status_event(c)});
}

void FakeAgents::queued_steps(std::vector<FakeStep>& steps, const std::string& id, int run) {
  for (std::size_t answer = 0; answer < script_.queued.size(); ++answer) {
    // The run itself ends at one run time, so the first queued message is answered at two and the
    // second at three: 200 and 300 ms for a run time of 100.
    auto at = script_.run_time * static_cast<int>(answer + 2);
    steps.push_back(step(
        id, run, at,
        [this, answer](Conversation& c) {
          std::vector<FakeEvent> events{agent_turn(
              c, outcome_text(script_.says, "Answered: " + script_.queued[answer]), "end_turn")};
          bool more = answer + 1 < script_.queued.size();
          // The last answer always ends in idle; between answers idle is told only if the script
          // does not leave it out.
          if (!more || !script_.queued_without_idle) {
            c.status = "idle";
            events.push_back({"agent.status", status_event(c)});
          }
          if (more) pass_queued(c, answer + 1, events);
          return events;
        },
        true));
  }
}

void FakeAgents::end_steps(std::vector<FakeStep>& steps, const std::string& id, int run) {
  auto idle_at = script_.run_time + script_.idle_after;
  auto change_to = [this](std::string from, std::string to) {
    return [this, from, to](Conversation& c) {
      // The change happens only from the expected status, so a conversation that has moved on in
      // the meantime is left alone and nothing is told.
      if (c.status != from) return std::vector<FakeEvent>{};
      c.status = to;
      return std::vector<FakeEvent>{{"agent.status", status_event(c)}};
    };
  };
  if (idle_at != script_.run_time)
    steps.push_back(step(id, run, idle_at, change_to("busy", "idle"), true));
  // The dormant time counts from the moment of idling, not from the end of the run: a run of 100
  // ms, idle after 50 and dormant after 200 goes dormant at 350.
  if (script_.dormant_after)
    steps.push_back(step(id, run, idle_at + *script_.dormant_after, change_to("idle", "dormant")));
}

// Opening a project's window wakes its dormant conversations. The status changes at once, the
// event follows as a step, and the run number stays as it is because no new run begins.
std::vector<FakeStep> FakeAgents::wake_dormant(const std::string& window) {
  std::vector<FakeStep> steps;
  for (auto& c : conversations_) {
    if (c.window != window || c.status != "dormant" || c.closed) continue;
    c.status = "idle";
    steps.push_back(step(c.id, c.run, std::chrono::milliseconds(0), [this](Conversation& woken) {
      return std::vector<FakeEvent>{{"agent.status", status_event(woken)}};
    }));
  }
  return steps;
}

// Only a window that projects.open has given is accepted. The reply says "starting" although the
// conversation is already busy; the busy status reaches the client with the first step.
FakeAgentAnswer FakeAgents::new_conversation(const nlohmann::json& params) {
  std::string window = text_member(params, "w");
  bool known = false;
  for (const auto& [index, id] : windows_) known = known || id == window;
  if (!known) return failure("window-closed: " + window);
  Conversation c;
  // Deleted conversations stay in the list, marked, so its size keeps growing and no number is
  // given twice.
  c.id = id_prefix_ + std::to_string(conversations_.size() + 1);
  c.window = window;
  c.turns.push_back({"user", text_member(params, "prompt"), std::nullopt});
  // Each conversation gets its own copy of the holds, so using one up does not affect the others.
  c.holds = script_.hold_at;
  // Earlier turns are told by no event and show up only in counts, previews and agent.open. They
  // count for the holds: with a history of 3 the run starts at 4 turns, so a hold at 1 is never
  // reached.
  for (int earlier = 1; earlier <= script_.history; ++earlier)
    c.turns.push_back({"agent", "Earlier work: step " + std::to_string(earlier) + ".", "tool_use"});
  conversations_.push_back(std::move(c));
  auto& added = conversations_.back();
  auto steps = start_run(added);
  return result({{"conversation", added.id}, {"status", "starting"}, {"error", nullptr}},
                std::move(steps));
}

// A conversation is in either the open or the closed list, never both, and a deleted one is in
// neither. Closed ones are listed by id alone.
FakeAgentAnswer FakeAgents::conversations(const nlohmann::json& params, bool closed) const {
  auto list = ordered_json::array();
  for (const auto& c : conversations_) {
    if (c.window != text_member(params, "w") || c.closed != closed || c.deleted) continue;
    list.push_back(closed ? ordered_json{{"id", c.id}} : row(c));
  }
  if (closed) return result({{"conversations", list}});
  return result({{"loading", false}, {"conversations", list}});
}

// An unknown method gives nullopt, which is different from a failure: that is the answer to a
// known method that could not be carried out.
std::optional<FakeAgentAnswer> FakeAgents::answer(const std::string& method,
                                                  const nlohmann::json& params) {
  if (method == "projects.list") {
    auto list = ordered_json::array();
    for (std::size_t i = 0; i < script_.projects.size(); ++i) list.push_back(project_json(i));
    return result({{"projects", list}});
  }
  if (method == "projects.lookup") {
    for (std::size_t i = 0; i < script_.projects.size(); ++i) {
      if (script_.projects[i].path != text_member(params, "path")) continue;
      auto project = project_json(i);
      return result({{"handle", project["handle"]},
                     {"path", project["path"]},
                     {"window", project["window"]}});
    }
    return result(nullptr);
  }
  if (method == "projects.open") {
    std::string handle = text_member(params, "project");
    for (std::size_t i = 0; i < script_.projects.size(); ++i) {
      if (handle != "p" + std::to_string(i + 1)) continue;
      // Opening a project again keeps the window it already has; a new one is numbered by how many
      // are open, so the first project opened gets "w1" whatever its place in the list.
      auto [window, added] = windows_.try_emplace(i, "w" + std::to_string(windows_.size() + 1));
      return result({{"window", window->second}}, wake_dormant(window->second));
    }
    return failure("unknown: no project " + handle);
  }
  if (method == "agent.catalog") return result(script_.catalog);
  if (method == "agent.new") return new_conversation(params);
  if (method == "agent.conversations") return conversations(params, false);
  if (method == "agent.closedList") return conversations(params, true);

  auto* c = find(params);
  bool conversation_method =
      method == "agent.reopen" || method == "agent.rename" || method == "agent.open" ||
      method == "agent.export" || method == "agent.prompt" || method == "agent.cancel" ||
      method == "agent.close" || method == "agent.delete" || method == "agent.release";
  if (!conversation_method) return std::nullopt;
  if (!c) return failure("unknown: no conversation " + text_member(params, "conversation"));
  if (method == "agent.close") {
    // The unfinished text becomes a last agent turn without a stop reason; no event tells it.
    if (auto unfinished = text_member(params, "unfinished"); !unfinished.empty())
      c->turns.push_back({"agent", std::move(unfinished), std::nullopt});
    c->closed = true;
    // This step is built by hand because one made by step would find the conversation closed and
    // tell nothing.
    return result(ordered_json::object(),
                  {{std::chrono::milliseconds(0), [id = c->id]() {
                      return std::vector<FakeEvent>{{"agent.closed", {{"conversation", id}}}};
                    }}});
  }
  if (method == "agent.delete") {
    c->deleted = true;
    return result(ordered_json::object());
  }
  if (method == "agent.release") return result(ordered_json::object(), release(*c));
  if (method == "agent.reopen") {
    // Steps that came due while the conversation was closed are not made up for; step has already
    // dropped them.
    c->closed = false;
    c->status = "idle";
    return result(ordered_json::object());
  }
  if (method == "agent.rename") {
    c->title = text_member(params, "title");
    return result(ordered_json::object());
  }
  if (method == "agent.open" || method == "agent.export") {
    auto turns = ordered_json::array();
    for (const auto& turn : c->turns) turns.push_back(turn_json(turn));
    if (method == "agent.open") return result({{"turns", turns}});
    auto index = params.value("turn", nlohmann::json());
    // An absent, negative or fractional index is refused, and so is a signed integer set from C++
    // code, because the library marks only unsigned values and non-negative integers parsed from
    // text as unsigned.
    if (!index.is_number_unsigned() || index.get<std::size_t>() >= c->turns.size())
      return failure("unknown: no such turn");
    return result({{"text", c->turns[index.get<std::size_t>()].text}});
  }
  if (method == "agent.prompt") {
    c->turns.push_back({"user", text_member(params, "text"), std::nullopt});
    c->waiting = 0;
    // The new run is free of a hold; what the old one held goes with it.
    c->held_run.reset();
    c->held_steps.clear();
    auto steps = start_run(*c);
    // TKH tells the person's turn like any other before the agent answers it.
    steps.insert(steps.begin(), step(
                                    c->id, c->run, std::chrono::milliseconds(0),
                                    [this, index = c->turns.size() - 1](Conversation& prompted) {
                                      return std::vector<FakeEvent>{turn_event(prompted, index)};
                                    },
                                    true));
    return result(ordered_json::object(), std::move(steps));
  }
  return result(ordered_json::object(), cancel(*c));
}

// The held run is not cleared here, so last words that are hold points still wait for a release.
// Looking at the last turn is sound because every conversation begins with the person's prompt.
std::vector<FakeStep> FakeAgents::cancel(Conversation& c) {
  int run = ++c.run;  // whatever the run had left to do is dropped
  c.waiting = 0;
  bool writing = c.turns.back().role == "agent" && !c.turns.back().stop_reason;
  // This way leaves the status alone for now: the first of the returned steps sets it, and to idle
  // rather than stopped.
  if (script_.idle_before_end && !script_.cancel_says.empty() && !writing)
    return idle_before_last_words(c.id, run);
  c.status = "stopped";
  std::vector<FakeStep> steps{
      step(c.id, run, std::chrono::milliseconds(0), [this](Conversation& stopped) {
        return std::vector<FakeEvent>{{"agent.status", status_event(stopped)}};
      })};
  // A turn being written is completed in place after the delay; otherwise the last words, if any,
  // become a turn of their own right after the stopped status.
  if (script_.cancel_ends_after && writing)
    steps.push_back(step(c.id, run, *script_.cancel_ends_after, [this](Conversation& stopped) {
      return std::vector<FakeEvent>{end_turn(stopped, script_.cancel_says, "cancelled")};
    }));
  else if (!script_.cancel_says.empty())
    steps.push_back(step(
        c.id, run, std::chrono::milliseconds(0),
        [this](Conversation& stopped) {
          return std::vector<FakeEvent>{agent_turn(stopped, script_.cancel_says, "cancelled")};
        },
        true));
  return steps;
}

// Ends a cancelled run in three steps: idle is told while the new turn is only begun, then the
// begun turn is told, then the whole of it with its stop reason.
std::vector<FakeStep> FakeAgents::idle_before_last_words(const std::string& id, int run) {
  const std::string& whole = script_.cancel_says;
  // Cuts at the last space at or before two thirds of the text: "Stopped before the tests ran" has
  // 28 bytes, the search starts at 18 and leaves "Stopped before the". A text with no space there
  // is kept whole.
  std::string first_words = whole.substr(0, whole.rfind(' ', whole.size() * 2 / 3));
  auto told_at = *script_.idle_before_end;
  // The end never comes before the begun turn is told: with 50 ms for telling and 20 for ending,
  // both happen at 50, in list order.
  auto ends_at = std::max(told_at, script_.cancel_ends_after.value_or(told_at));
  return {step(
              id, run, std::chrono::milliseconds(0),
              [this, first_words](Conversation& c) {
                c.turns.push_back({"agent", first_words, std::nullopt});
                c.status = "idle";
                return std::vector<FakeEvent>{{"agent.status", status_event(c)}};
              },
              true),
          step(
              id, run, told_at,
              [this](Conversation& c) {
                return std::vector<FakeEvent>{turn_event(c, c.turns.size() - 1)};
              },
              true),
          step(
              id, run, ends_at,
              [this](Conversation& c) {
                return std::vector<FakeEvent>{end_turn(c, script_.cancel_says, "cancelled")};
              },
              true)};
}

}  // namespace brindle::fakes
