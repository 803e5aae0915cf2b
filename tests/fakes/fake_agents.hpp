#pragma once
// The agent side of the fake companion: its projects and windows, an agent catalogue, and
// conversations whose runs follow a script: an agent that works for a while, noting its steps
// in turns of their own when asked to, and then answers with an outcome block (or without one),
// fails, is cancelled, or waits on a permission gate.
// Every step of a run is an event frame sent after a delay; the conversation changes when its
// step is sent, so a list read in between sees the run as it stands.
// Beyond TKH's methods it plays agent.close {w, conversation, unfinished?}: the conversation is
// closed as its person would close it in TKH; with `unfinished`, while its agent was writing a
// turn of that text, which the run's later steps never end. And agent.delete {w, conversation}:
// the conversation is deleted as its person would delete it in TKH, gone from both lists.
//
// Not thread-safe: the fake companion calls it on its one io thread.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle::fakes {

struct FakeProject {
  std::string path;
  std::string name;  // the folder's last part when empty
};

enum class FakeRunKind {
  Outcome,    // busy, then an agent turn ending in a brindle-outcome block, then idle
  Plain,      // the same without a block
  Fails,      // busy, then failed with an error
  Cancelled,  // busy, then stopped in TKH and closed
  Asks,       // busy for the run's time, then waiting on a permission gate until cancelled
};

std::optional<FakeRunKind> fake_run_kind(std::string_view name);

// What a scripted agent says before its outcome block, unless told otherwise.
inline constexpr std::string_view kFakeAgentSays = "The login works again.";

struct FakeAgentScript {
  std::vector<FakeProject> projects;
  FakeRunKind run = FakeRunKind::Outcome;
  // How the later runs of a conversation go, those a prompt starts; none: as `run`.
  std::optional<FakeRunKind> then;
  std::chrono::milliseconds run_time{300};  // from busy to the run's end
  // Agent turns a run plays: all but the last are working notes spread evenly over the run.
  int turns = 1;
  // Agent turns of earlier work that a new conversation holds after its brief, as a long one would.
  int history = 0;
  // What the agent's last message says before its outcome block.
  std::string says{kFakeAgentSays};
  // How long the agent writes each working note: the note is told first with its first words and
  // no stop reason, then whole. None: each note is told once, whole.
  std::chrono::milliseconds writing{0};
  // How long the agent stays busy after its last turn before its conversation is idle.
  std::chrono::milliseconds idle_after{0};
  // How long an ended conversation stays idle before it goes dormant; none: it never does.
  // Opening its folder (projects.open) wakes a dormant conversation: it is idle again.
  std::optional<std::chrono::milliseconds> dormant_after;
  nlohmann::ordered_json catalog = default_catalog();

  static nlohmann::ordered_json default_catalog();
};

struct FakeEvent {
  std::string method;
  nlohmann::ordered_json payload;
};

// A step of a run: after the delay, it changes the conversation and gives the events to send.
struct FakeStep {
  std::chrono::milliseconds after;
  std::function<std::vector<FakeEvent>()> fire;
};

struct FakeAgentAnswer {
  std::optional<nlohmann::ordered_json> result;  // none: the error
  std::string error;
  std::vector<FakeStep> steps;
};

class FakeAgents {
 public:
  explicit FakeAgents(FakeAgentScript script);

  // The answer to one of the agent side's methods; none for a method it does not play.
  std::optional<FakeAgentAnswer> answer(const std::string& method, const nlohmann::json& params);

  // The last message the scripted agent ends with: what it says, then its outcome block.
  static std::string outcome_text(std::string_view says = kFakeAgentSays);

 private:
  // Now, as ISO 8601 in UTC with milliseconds.
  static std::string now_text();
  struct Turn {
    std::string role;
    std::string text;
    std::optional<std::string> stop_reason;
    std::string at = now_text();  // when it was written
  };
  struct Conversation {
    std::string id;
    std::string window;
    std::string title;
    std::string status = "starting";
    int waiting = 0;
    std::string error;
    bool closed = false;
    bool deleted = false;
    std::vector<Turn> turns;
    int run = 0;  // counts the runs, so a step of an earlier run does nothing
  };
  nlohmann::ordered_json project_json(std::size_t index) const;
  nlohmann::ordered_json row(const Conversation& conversation) const;
  nlohmann::ordered_json status_event(const Conversation& conversation) const;
  Conversation* find(const nlohmann::json& params);
  Conversation* by_id(const std::string& id);
  static nlohmann::ordered_json turn_json(const Turn& turn);
  // The agent.turn event of the conversation's turn at `index`.
  static FakeEvent turn_event(const Conversation& conversation, std::size_t index);
  // Adds an agent turn to the conversation, still being written when it has no stop reason; gives
  // its agent.turn event.
  static FakeEvent agent_turn(Conversation& conversation, std::string text,
                              std::optional<std::string> stop_reason);
  // A step that fires only while the conversation still runs that run.
  FakeStep step(const std::string& id, int run, std::chrono::milliseconds after,
                std::function<std::vector<FakeEvent>(Conversation&)> change);
  std::vector<FakeStep> start_run(Conversation& conversation);
  // The steps after the agent's last turn: idle, later dormant, as the script says.
  void end_steps(std::vector<FakeStep>& steps, const std::string& id, int run);
  // Opening a window's folder wakes its dormant conversations; gives the steps that tell it.
  std::vector<FakeStep> wake_dormant(const std::string& window);
  FakeAgentAnswer new_conversation(const nlohmann::json& params);
  FakeAgentAnswer conversations(const nlohmann::json& params, bool closed) const;

  FakeAgentScript script_;
  // Begins every conversation id, told apart from those of a companion played before, as TKH's are.
  std::string id_prefix_;
  std::map<std::size_t, std::string> windows_;  // project index -> window id
  std::vector<Conversation> conversations_;
};

}  // namespace brindle::fakes
