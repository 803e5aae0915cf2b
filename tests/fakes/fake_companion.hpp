#pragma once
// A stand-in for TKH: writes hook.json (a fresh secret, started_at, its socket and pid) into a
// data folder, listens on a Unix socket and plays a script: how it welcomes a hello with the
// right secret (at once, after a consent delay, refusing, never), how it answers requests, and
// the events and raw lines a test sends. A hello with the wrong secret is closed without a word.
//
// Requests are answered by their params' "fake" member:
// - absent: the agent side's answer (see fake_agents.hpp); an empty object for other methods
// - "echo": the params as the result
// - "error": the error text params.error
// - "not-ready": "window-not-ready: still loading" params.times times per method, then
//   {"ready": true}
// - "never": no answer
// - "late": the params as the result, sent just before the answer to the next request
// - "event": sends the event {method: params.method, payload: params.payload}, then null
// - "hold-reads": from now on its answers to agent.conversations and agent.open wait params.ms
//   milliseconds once made, as a TKH slow to hand over what it read would; then null
// - "drop": closes the connection

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_agents.hpp"

namespace brindle::fakes {

struct FakeCompanionScript {
  // The lines it answers a good hello with, "{secret}" in them standing for its secret; none: it
  // never answers (TKH's user never decides).
  std::optional<std::vector<std::string>> welcome = std::vector<std::string>{
      R"({"t":"hello","protocol":1,"client":"Fake TKH","features":["events"]})"};
  std::chrono::milliseconds welcome_delay{0};  // how long its user takes to consent
  // What its user waits for before consenting, after that delay; on the fake's own thread.
  std::function<void()> consent_after;
  bool close_after_welcome = false;  // hangs up as soon as the welcome is written
  // Event frames sent right after the welcome.
  std::vector<nlohmann::ordered_json> events_after_welcome;
  std::uint32_t protocol = 1;        // what hook.json offers
  std::optional<std::uint32_t> pid;  // what hook.json names; this process when none
  bool print_requests = false;       // writes each request it reads to standard output, a line each
  // How long its answer to agent.new waits once the conversation is made and its agent runs, as
  // a start whose answer has not reached the client yet; agent.release for the conversation sends
  // it at once.
  std::chrono::milliseconds new_answer_after{0};
  // How long its answers to agent.conversations and agent.open wait once made ("hold-reads").
  std::chrono::milliseconds reads_answer_after{0};
  // Asked for a turn's text (agent.export) for the first time, it goes away for this long: the
  // request goes unanswered, every connection closes, hook.json is removed and new connections
  // are closed at once; then it writes hook.json again and welcomes as before.
  std::optional<std::chrono::milliseconds> away_at_export;
  // With away_at_export: the conversation whose turn was asked is deleted while it is away.
  bool deleted_while_away = false;
  FakeAgentScript agents;  // its projects, catalogue and how its agents run
};

// A welcome refused by TKH's user.
inline std::vector<std::string> refusal_welcome() {
  return {R"({"t":"error","error":"not-allowed"})"};
}

// Writes TKH's list of recent projects, `text` as it is, into `data_folder`/projects.json.
void write_tkh_projects(const std::filesystem::path& data_folder, std::string_view text);

class FakeCompanion {
 public:
  // Writes `data_folder`/hook.json and listens.
  FakeCompanion(std::filesystem::path data_folder, FakeCompanionScript script = {});
  ~FakeCompanion();
  FakeCompanion(const FakeCompanion&) = delete;
  FakeCompanion& operator=(const FakeCompanion&) = delete;

  const std::filesystem::path& hook_file() const;
  const std::string& secret() const;
  const std::filesystem::path& socket_path() const;

  // To every welcomed connection.
  void send_event(const std::string& method, const nlohmann::ordered_json& payload);
  void send_raw(const std::string& bytes);
  // Closes every connection.
  void drop_connections();
  // Goes away as a TKH that quits does, its agents going on: every connection closes, hook.json
  // is removed and new connections are closed at once, until come_back() writes hook.json again.
  void go_away();
  void come_back();
  // Ends as a killed TKH would: its connections close and nobody listens any more, but hook.json
  // and the socket file stay behind, so that a dial is refused.
  void kill();

  // The hello lines it got, and every line after them, in order of arrival.
  std::vector<std::string> hellos() const;
  std::vector<std::string> received() const;
  // Waits until `count` lines arrived after the hellos; false when they do not within `within`.
  bool wait_received(std::size_t count,
                     std::chrono::milliseconds within = std::chrono::seconds(5)) const;
  // How many connections it has welcomed.
  std::size_t welcomed() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::fakes
