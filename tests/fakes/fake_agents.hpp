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
// the conversation is deleted as its person would delete it in TKH, gone from both lists. And
// agent.release {w, conversation}: a run held (hold_at) goes on from there; asked before its hold,
// the agent passes that hold when it gets there.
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
  // TKH says the conversation idle this long before it tells the run's last turn, whole; meanwhile
  // the conversation holds that turn, untold, with its first line and no stop reason (the idle and
  // the turn each a hold point). Not with `idle_after` or `queued`. A run cancelled with
  // `cancel_says` is idle at once, holding its last words untold, cut at a word two thirds in; this
  // long after, TKH tells them so, with no stop reason, and it ends them whole, stop reason
  // "cancelled", `cancel_ends_after` after the cancel (each a hold point).
  std::optional<std::chrono::milliseconds> idle_before_end;
  // How long an ended conversation stays idle before it goes dormant; none: it never does.
  // Opening its folder (projects.open) wakes a dormant conversation: it is idle again.
  std::optional<std::chrono::milliseconds> dormant_after;
  // Where each conversation's agent stops, once each, so that a test acts while its run stands
  // still at a point it knows: at its first step that writes, tells or ends a turn, or goes idle,
  // once the conversation holds that many turns (a prompt's run: with the person's turn). That
  // step, the rest of its run and any turn the agent writes meanwhile wait for agent.release; a
  // prompt starts its run free of an earlier run's hold.
  std::vector<std::size_t> hold_at;
  // What the agent writes as its last turn, stop reason "cancelled", when its run is cancelled
  // (agent.cancel); empty: nothing.
  std::string cancel_says;
  // Cancelled while its agent writes a turn, TKH answers and says the conversation stopped at once,
  // but ends that turn only this long after, as `cancel_says` whole, stop reason "cancelled".
  // None: `cancel_says` is a turn of its own. See also `idle_before_end`.
  std::optional<std::chrono::milliseconds> cancel_ends_after;
  // Messages the person queued in TKH while a conversation's first run worked: as the agent ends
  // with its outcome, TKH passes the next one on at once, in the same breath as its idle (or, with
  // `queued_without_idle`, with no idle before it), and the agent answers each in turn with an
  // outcome of its own ("Answered: <message>") after the run's time.
  std::vector<std::string> queued;
  bool queued_without_idle = false;
  // An agent turn's text longer than this is told cut to that many characters and marked clipped,
  // in turn events and agent.open; agent.export gives it whole. None: every text whole.
  std::optional<std::size_t> clip_at;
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

  // The last message the scripted agent ends with: what it says, then its outcome block, whose
  // result is `result`.
  static std::string outcome_text(std::string_view says = kFakeAgentSays,
                                  std::string_view result = "Login works again.");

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
    int run = 0;                       // counts the runs, so a step of an earlier run does nothing
    std::vector<std::size_t> holds;    // of hold_at, those still ahead
    std::optional<int> held_run;       // the run stopped at a hold, until agent.release
    std::vector<FakeStep> held_steps;  // what waits for the release, in order
  };
  nlohmann::ordered_json project_json(std::size_t index) const;
  nlohmann::ordered_json row(const Conversation& conversation) const;
  nlohmann::ordered_json status_event(const Conversation& conversation) const;
  Conversation* find(const nlohmann::json& params);
  Conversation* by_id(const std::string& id);
  nlohmann::ordered_json turn_json(const Turn& turn) const;
  // The agent.turn event of the conversation's turn at `index`.
  FakeEvent turn_event(const Conversation& conversation, std::size_t index) const;
  // Adds an agent turn to the conversation, still being written when it has no stop reason; gives
  // its agent.turn event.
  FakeEvent agent_turn(Conversation& conversation, std::string text,
                       std::optional<std::string> stop_reason) const;
  // Ends the turn the agent is writing, the conversation's last, as `text`; gives its event.
  FakeEvent end_turn(Conversation& conversation, std::string text, std::string stop_reason) const;
  // A step that fires only while the conversation still runs that run; a `hold_point` (one that
  // writes, tells or ends a turn, or makes the agent idle) is where a hold (hold_at) stops the run.
  FakeStep step(const std::string& id, int run, std::chrono::milliseconds after,
                std::function<std::vector<FakeEvent>(Conversation&)> change,
                bool hold_point = false);
  // True when the step is to wait for agent.release; a hold begins at the hold point it stops.
  bool holds(Conversation& conversation, int run, bool hold_point);
  // The held steps, to fire from now on as far apart as they were; none held, the next hold is
  // passed.
  static std::vector<FakeStep> release(Conversation& conversation);
  std::vector<FakeStep> start_run(Conversation& conversation);
  // agent.cancel: the run stops; gives the steps of what TKH tells of it.
  std::vector<FakeStep> cancel(Conversation& conversation);
  // A cancelled run whose agent writes its last words (cancel_says) after an idle
  // (idle_before_end).
  std::vector<FakeStep> idle_before_last_words(const std::string& id, int run);
  // TKH passes the person's queued message on: their turn, and the agent busy with it.
  void pass_queued(Conversation& conversation, std::size_t message,
                   std::vector<FakeEvent>& events) const;
  // The steps of the agent's answers to the person's queued messages, after its first end.
  void queued_steps(std::vector<FakeStep>& steps, const std::string& id, int run);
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
