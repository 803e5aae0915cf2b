#pragma once
// The records of work.json and of the work commands: a work session with its outbox of pending
// writes, the write the page asks to queue, and their JSON forms (compact for the page, pretty
// for the file). Members of a body's objects keep the ascending byte order of their names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/method.hpp"
#include "core/strict_json.hpp"

namespace brindle {

// The write to send in a pending write's place when it fails for good.
struct Fallback {
  Method method = Method::Post;
  std::string path;
  json body;
  std::string label;

  bool operator==(const Fallback&) const = default;
};

// One write to the backlog service that a session still owes.
struct PendingWrite {
  std::string id;
  Method method = Method::Post;
  std::string path;  // may hold "{session}", filled in only in the copy that is sent
  json body;
  std::string label;
  std::uint32_t attempts = 0;  // failures that are tried again
  std::uint64_t next_at = 0;   // Unix milliseconds; not sent before
  std::optional<std::string> last_error;
  std::optional<std::string> record;  // the conversation of the work record it concerns
  std::optional<Fallback> fallback;
  // Unix milliseconds of the first answer by a web page in the service's place.
  std::optional<std::uint64_t> web_page_since;

  bool operator==(const PendingWrite&) const = default;
};

// What the page hands to work_queue.
struct WriteRequest {
  Method method = Method::Post;
  std::string path;
  json body;
  std::string label;
  std::optional<std::string> record;
  std::optional<Fallback> fallback;

  bool operator==(const WriteRequest&) const = default;
};

struct Requester {
  std::uint64_t id = 0;
  std::string name;
  std::string email;

  bool operator==(const Requester&) const = default;
};

// A conversation of the ticket whose turns its work record may not hold yet: the run's own,
// and an earlier run's until the page has sent them all. `record` is the work record the outbox
// made for the conversation, once it has; `folder` is the folder (`window_path`) of the run whose
// conversation it is.
struct OwedTurns {
  std::string conversation;
  std::string window;
  std::optional<std::uint64_t> record;
  std::string folder;

  bool operator==(const OwedTurns&) const = default;
};

// The person's follow-up that the page stores before it goes to TKH, until TKH took it: the
// person's words, the prompt made of them, the prompt's idempotency key, the conversation, how
// many turns TKH was known to hold when Send was pressed, and the key of the start whose brief
// carries the words once it asked TKH for its agent.
struct FollowUpOwed {
  std::string words;
  std::string text;
  std::string key;
  std::string conversation;
  std::uint64_t since = 0;
  std::string asked;

  bool operator==(const FollowUpOwed&) const = default;
};

// The ended run a start replaced before TKH told what the person did in it, as the page keeps it
// to judge a take-up written before the start: its conversation, end and finished turn.
struct ReplacedRun {
  std::string conversation;
  std::string status;
  std::string agent_name;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> error;
  std::optional<std::uint64_t> last_turn;
  std::optional<std::uint64_t> finished_turn;
  std::string finished_digest;

  bool operator==(const ReplacedRun&) const = default;
};

// One agent run on one ticket. The page owns every field but those of the outbox
// (pending_writes, server_id, server_conversation, record_error, turns_owed).
struct Session {
  std::uint64_t task_id = 0;
  std::string key;
  std::string title;
  std::uint64_t project_id = 0;
  std::string conversation;
  std::string window;
  std::string window_path;
  std::string agent;
  std::string agent_name;
  std::string desk;
  std::string status;
  std::string started_at;
  std::string last_event_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  std::optional<std::string> preview;
  std::optional<std::uint64_t> last_turn;
  std::optional<std::string> moved_to;
  std::uint32_t proposals = 0;
  std::vector<PendingWrite> pending_writes;
  std::string idem_key;
  std::optional<std::uint64_t> server_id;
  std::string server_conversation;
  std::optional<std::string> record_error;
  std::optional<std::int64_t> reliance;
  std::string model;
  std::string effort;
  std::string run_note;
  std::optional<std::uint64_t> request;
  std::optional<Requester> requester;
  std::string trigger;
  std::optional<std::uint64_t> claim;
  std::optional<std::uint64_t> claim_desk;
  std::vector<OwedTurns> turns_owed;
  // The index of the agent's ended turn whose outcome the page last recorded for the session's
  // conversation, and a short digest of that turn's text, made by the page.
  std::optional<std::uint64_t> finished_turn;
  std::string finished_digest;
  // The stage category that finish would have moved the ticket to, had it read where the ticket
  // stood; the page moves it once the service answers, and clears it.
  std::optional<std::string> move_owed;
  // The conversation whose agent the person's cancel has not been seen to stop yet: the page asks
  // TKH to stop it until TKH says it stopped or no longer knows the conversation.
  std::optional<std::string> cancel_owed;
  std::optional<FollowUpOwed> follow_up_owed;
  // A start TKH answered neither ask for its agent: it waits to take the conversation TKH may have
  // started, and ends saying TKH did not answer, rather than that the application closed.
  bool start_unanswered = false;
  std::optional<ReplacedRun> replaced_run;

  bool operator==(const Session&) const = default;
};

using Sessions = std::vector<Session>;

// The work_save argument; missing fields take their defaults.
JsonRead<Session> session_from_json(const json& value);
// The work_queue argument: method, path, body and label are required.
JsonRead<WriteRequest> write_request_from_json(const json& value);
// The text of work.json: exactly one {"sessions": [...]} (or its array form) and white space.
JsonRead<Sessions> work_file_from_text(std::string_view text);

// A session and a list of them as the page gets them; every field is written, always.
nlohmann::ordered_json session_json(const Session& session);
nlohmann::ordered_json sessions_json(const Sessions& sessions);
// The text of work.json: two spaces of indentation, no line break after the closing brace.
std::string work_file_text(const Sessions& sessions);

// The same text, made a session at a time: a session that is as it was at the last call keeps
// the text made then, so that a save makes the text of what it changed, not of all 200.
class WorkFileTexts {
 public:
  std::string text(const Sessions& sessions);

 private:
  struct Made {
    Session session;
    std::string text;  // as it stands in the file's list
  };
  // The text made for the session, taken from the last call's when it is as it was then.
  std::unique_ptr<Made> made_for(const Session& session);

  std::vector<std::unique_ptr<Made>> made_;  // in the last list's order; none where one was taken
  std::size_t next_ = 0;                     // where the session after the one last taken stood
};

}  // namespace brindle
