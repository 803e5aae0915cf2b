#pragma once
// The outbox: every write a work session owes the backlog service, sent in flushes, retried with
// growing delays while the service cannot take it, replaced by its fallback or given up when it
// fails for good, and linked to the session's work record through "{session}".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "brindle/api_client.hpp"
#include "core/app_state.hpp"
#include "core/command_registry.hpp"
#include "core/event_sink.hpp"
#include "work/work_state.hpp"

namespace brindle {

inline constexpr std::string_view kSessionPlaceholder = "{session}";
inline constexpr int kPassesPerFlush = 64;
inline constexpr std::chrono::seconds kWorkLoopPeriod{15};

struct FlushCounts {
  std::uint64_t sent = 0;
  std::uint64_t waiting = 0;
  std::uint64_t dropped = 0;
  std::uint64_t owed = 0;
  // Why the flush stopped: no file could record what a send came to.
  std::optional<std::string> error;

  bool operator==(const FlushCounts&) const = default;
};

nlohmann::ordered_json flush_counts_json(const FlushCounts& counts);

// Milliseconds to wait after the n-th failure that is tried again: 10 s doubling to 300 s.
std::uint64_t retry_delay_ms(std::uint32_t attempts);

// How long writes answered by web pages wait, from the first such answer, before the answer
// counts as the service's refusal: a captive portal is gone by then, a missing route is not.
inline constexpr std::uint64_t kWebPageWaitMs = 24 * 60 * 60 * 1000;

// Whether a failed send waits to be tried again rather than failing for good: the service is
// unreachable or failing (5xx), nobody is signed in or no organisation is chosen, the sign-in is
// refused (401), the service is busy (408, 429), or a web page answered in its place (a captive
// portal). Everything else is final.
bool send_waits(const ApiError& error);

struct SendSucceeded {
  nlohmann::ordered_json reply;
};
struct SendWaits {
  std::string text;
  bool web_page = false;  // a web page answered in the service's place
};
struct SendFailed {
  std::string text;
};
using SendOutcome = std::variant<SendSucceeded, SendWaits, SendFailed>;

// Books one outcome into the stored session of `task_id`, matched by the write's id, and appends
// it to the journal, which WorkState::sync_bookings puts on the disk. A write that left the queue
// meanwhile takes no booking.
std::expected<void, std::string> apply_write_result(WorkState& work, std::uint64_t task_id,
                                                    const PendingWrite& sent,
                                                    const SendOutcome& outcome);

// One flush: up to 64 passes, each sending every session's due head write, one at a time; then
// work.json takes in the bookings. A write goes out only once every booking of its ticket is on
// the disk, while the bookings of other tickets may still be on their way there, sharing a sync:
// a power loss sends again at most the one write of each ticket whose booking was not yet on the
// disk, a kill at most the one write in flight. A send whose outcome no file could record stops
// the flush, and no later flush sends anything until work.json holds that outcome.
Task<FlushCounts> flush_outbox(WorkState& work, const ApiAccess& access, Settings settings);

// The refusal's message when the allow-list would refuse the write or its fallback; a path may
// name "{session}" only in a work record's transition.
std::expected<void, std::string> check_write_request(const WriteRequest& request);

// The stored form of a write queued for the ticket at `now`, with an id of its own.
PendingWrite pending_write(std::uint64_t task_id, std::uint64_t now, WriteRequest request);

// Tests the write against the allow-list, appends it to the ticket's session and writes
// work.json. Nothing is queued when any step fails.
std::expected<void, std::string> queue_write(WorkState& work, std::uint64_t task_id,
                                             WriteRequest request);

// {taskId, write}: queues the write, then flushes; FlushCounts of that flush.
Task<CommandResult> work_queue(CommandContext call);
// {}: FlushCounts.
Task<CommandResult> work_flush(CommandContext call);

// What the background loops look up at each pass.
struct LoopServices {
  std::shared_ptr<AppState> state;
  std::shared_ptr<TokenSource> tokens;
  asio::thread_pool& pool;
  EventSink& events;

  ApiAccess access() const { return {state->http(), pool, *tokens}; }
};

// One pass of the work loop: reads work.json again when it could not be read, and tells the page
// of the list once it is; flushes when any write is owed, or when a flush stopped on outcomes
// that no file could record, whoever ran it; then tells the page of the list when the flush
// changed it.
Task<void> work_loop_pass(WorkState& work, const ApiAccess& access, Settings settings,
                          EventSink& events);

// Every 15 seconds, the first time 15 seconds after start: one pass.
Task<void> work_loop(std::shared_ptr<WorkState> work, LoopServices services);

}  // namespace brindle
