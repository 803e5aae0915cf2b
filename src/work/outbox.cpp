#include "work/outbox.hpp"

#include <algorithm>
#include <limits>
#include <random>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/try.hpp"
#include "work/work_store.hpp"

namespace brindle {
namespace {

constexpr std::uint64_t kFirstDelayMs = 5000;
constexpr std::uint32_t kMostDoublings = 12;
constexpr std::uint64_t kLongestDelayMs = 300'000;

bool names_session(std::string_view path) {
  return path.find(kSessionPlaceholder) != std::string_view::npos;
}

std::string with_session(std::string path, std::string_view id) {
  for (auto at = path.find(kSessionPlaceholder); at != std::string::npos;
       at = path.find(kSessionPlaceholder, at + id.size())) {
    path.replace(at, kSessionPlaceholder.size(), id);
  }
  return path;
}

std::uint16_t random_u16() {
  thread_local std::mt19937 random{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(random));
}

// The refusal's message, when the allow-list would refuse the write.
std::expected<void, std::string> check_write(Method method, const std::string& path,
                                             const json& body) {
  auto allowed = check_api_call(method, with_session(path, "1"), {}, &body);
  if (!allowed) return std::unexpected(allowed.error().message);
  return {};
}

Session* find_session(Sessions& sessions, std::uint64_t task_id) {
  auto found = std::ranges::find(sessions, task_id, &Session::task_id);
  return found == sessions.end() ? nullptr : &*found;
}

struct Taken {
  std::uint64_t task_id;
  PendingWrite write;
};

// The head write of every session whose head is due, in list order.
std::vector<Taken> due_heads(const Sessions& sessions, std::uint64_t now) {
  std::vector<Taken> taken;
  for (const auto& session : sessions) {
    if (!session.pending_writes.empty() && session.pending_writes.front().next_at <= now)
      taken.push_back({session.task_id, session.pending_writes.front()});
  }
  return taken;
}

// The path with the session's work record id, while the write names the record the session is
// linked to; none when that record was never created.
std::optional<std::string> resolved_path(const WorkState& work, const Taken& taken) {
  return work.read([&](const Sessions& sessions) -> std::optional<std::string> {
    auto session = std::ranges::find(sessions, taken.task_id, &Session::task_id);
    if (session == sessions.end() || !taken.write.record || !session->server_id ||
        *taken.write.record != session->server_conversation)
      return std::nullopt;
    return with_session(taken.write.path, std::to_string(*session->server_id));
  });
}

std::optional<std::uint64_t> record_id(const nlohmann::ordered_json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto id = reply.find("id");
  if (id == reply.end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  auto signed_id = id->get<std::int64_t>();
  if (signed_id < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_id);
}

bool answered_by_web_page(const ApiError& error) {
  return error.kind == ApiErrorKind::Http && error.status == 404 && !error.detail;
}

// What one send comes to for the write. Any 2xx is the service's taking of the write, also when
// its body could not be read (it then links no work record).
SendOutcome outcome_of(ApiResult answer, const PendingWrite& write, std::uint64_t now) {
  if (answer) return SendSucceeded{*std::move(answer)};
  const ApiError& error = answer.error();
  if (error.kind == ApiErrorKind::Reply) return SendSucceeded{nullptr};
  std::string text = write.label + " was not written: " + error.message;
  if (answered_by_web_page(error)) {
    if (write.web_page_since && now - *write.web_page_since >= kWebPageWaitMs)
      return SendFailed{std::move(text)};
    return SendWaits{std::move(text), true};
  }
  if (send_waits(error)) return SendWaits{std::move(text)};
  return SendFailed{std::move(text)};
}

// What the stored write comes to with the outcome of its send at `now`.
std::variant<Sent, Retry, GivenUp> booked_outcome(const PendingWrite& stored,
                                                  const SendOutcome& outcome, std::uint64_t now) {
  if (const auto* sent = std::get_if<SendSucceeded>(&outcome)) return Sent{record_id(sent->reply)};
  if (const auto* failed = std::get_if<SendFailed>(&outcome)) return GivenUp{failed->text};
  const auto& wait = std::get<SendWaits>(outcome);
  // Stops at the largest count rather than wrapping to 0 and starting the delays over.
  std::uint32_t attempts = stored.attempts;
  if (attempts < std::numeric_limits<std::uint32_t>::max()) ++attempts;
  std::optional<std::uint64_t> web_page_since = stored.web_page_since;
  if (wait.web_page && !web_page_since) web_page_since = now;
  return Retry{attempts, now + retry_delay_ms(attempts), wait.text, web_page_since};
}

void count(FlushCounts& counts, const SendOutcome& outcome) {
  std::visit(
      [&](const auto& result) {
        using Result = std::decay_t<decltype(result)>;
        if constexpr (std::is_same_v<Result, SendSucceeded>) {
          ++counts.sent;
        } else if constexpr (std::is_same_v<Result, SendWaits>) {
          ++counts.waiting;
        } else {
          ++counts.dropped;
        }
      },
      outcome);
}

std::uint64_t owed(const Sessions& sessions) {
  std::uint64_t count = 0;
  for (const auto& session : sessions) count += session.pending_writes.size();
  return count;
}

// What sending the taken write comes to; a "{session}" write whose work record was never created
// is given up unsent.
Task<SendOutcome> send_taken(const WorkState& work, const ApiAccess& access,
                             const Settings& settings, const Taken& taken) {
  const PendingWrite& write = taken.write;
  std::string path = write.path;
  if (names_session(path)) {
    auto resolved = resolved_path(work, taken);
    if (!resolved)
      co_return SendFailed{write.label + " was not written: the work record was never created"};
    path = *std::move(resolved);
  }
  std::vector<QueryPair> query;
  std::optional<json> body = write.body;
  auto answer = co_await api_call(access, settings, write.method, std::move(path), std::move(query),
                                  std::move(body));
  co_return outcome_of(std::move(answer), write, work.now());
}

// The journal's syncs during a flush, one at a time on the blocking pool, each taking in every
// booking appended before it starts: while one ticket's booking reaches the disk, the writes of
// other tickets go out.
class BookingSyncs {
 public:
  BookingSyncs(WorkState& work, asio::thread_pool& pool, const asio::any_io_executor& executor)
      : work_(work), pool_(pool), done_(std::make_shared<Done>(executor, 1)) {}

  // Starts a sync, unless one runs or nothing awaits one.
  void start() {
    if (running_) {
      // One that has ended makes way for the next at once, keeping what it came to.
      done_->try_receive([this](boost::system::error_code, std::expected<void, std::string> done) {
        running_ = false;
        if (!done && !failed_) failed_ = std::move(done.error());
      });
    }
    if (running_ || !work_.owes_sync()) return;
    running_ = true;
    asio::post(pool_, [&work = work_, done = done_] {
      done->try_send(boost::system::error_code{}, work.sync_bookings());
    });
  }

  // Waits until every booking of the ticket, or of every ticket when none is named, is on the
  // disk; the error when one could be recorded nowhere.
  Task<std::expected<void, std::string>> synced(std::optional<std::uint64_t> task_id) {
    for (;;) {
      start();
      if (failed_) co_return std::unexpected(*std::exchange(failed_, std::nullopt));
      if (!work_.owes_sync(task_id)) co_return std::expected<void, std::string>{};
      if (auto done = co_await finished(); !done) co_return done;
    }
  }

  // Waits for the sync that runs, if any.
  Task<std::expected<void, std::string>> finished() {
    if (!running_) co_return std::expected<void, std::string>{};
    auto done = co_await done_->async_receive(asio::use_awaitable);
    running_ = false;
    co_return done;
  }

 private:
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                           std::expected<void, std::string>)>;
  WorkState& work_;
  asio::thread_pool& pool_;
  std::shared_ptr<Done> done_;  // the pool's job may outlive a flush torn down at exit
  bool running_ = false;
  std::optional<std::string> failed_;  // why a sync nobody waited for failed
};

// One flush that a command of the page asked for; the page hears of the list after it, whatever
// it did.
Task<CommandResult> flush_for_page(CommandContext& call) {
  BRINDLE_CO_TRY(work, call.managed<WorkState>());
  BRINDLE_CO_TRY(state, call.managed<AppState>());
  BRINDLE_CO_TRY(tokens, call.managed<TokenSource>());
  ApiAccess access{(*state)->http(), call.services().runtime.blocking_pool(), **tokens};
  Settings settings = (*state)->settings_snapshot();
  FlushCounts counts = co_await flush_outbox(**work, access, std::move(settings));
  emit_work_changed(call.services().events, **work);
  co_return flush_counts_json(counts);
}

}  // namespace

nlohmann::ordered_json flush_counts_json(const FlushCounts& counts) {
  nlohmann::ordered_json reply{{"sent", counts.sent},
                               {"waiting", counts.waiting},
                               {"dropped", counts.dropped},
                               {"owed", counts.owed}};
  if (counts.error) reply["error"] = *counts.error;
  return reply;
}

std::uint64_t retry_delay_ms(std::uint32_t attempts) {
  return std::min(kFirstDelayMs << std::min(attempts, kMostDoublings), kLongestDelayMs);
}

bool send_waits(const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::Network:
    case ApiErrorKind::App:
    case ApiErrorKind::Auth:
      return true;
    case ApiErrorKind::Http:
      return error.status >= 500 || error.status == 401 || error.status == 408 ||
             error.status == 429 || answered_by_web_page(error);
    case ApiErrorKind::Refused:
    case ApiErrorKind::Reply:
      break;
  }
  return false;
}

std::expected<void, std::string> apply_write_result(WorkState& work, std::uint64_t task_id,
                                                    const PendingWrite& sent,
                                                    const SendOutcome& outcome) {
  const std::uint64_t now = work.now();
  return work.book([&](Sessions& sessions) -> std::optional<Booking> {
    Session* session = find_session(sessions, task_id);
    if (!session) return std::nullopt;
    auto stored = std::ranges::find(session->pending_writes, sent.id, &PendingWrite::id);
    if (stored == session->pending_writes.end()) return std::nullopt;
    Booking booking{task_id, sent.id, booked_outcome(*stored, outcome, now)};
    apply_booking(sessions, booking);
    return booking;
  });
}

Task<FlushCounts> flush_outbox(WorkState& work, const ApiAccess& access, Settings settings) {
  auto flushing = co_await work.flush_lock().lock();
  FlushCounts counts;
  if (auto recorded = work.record_unrecorded(); !recorded) counts.error = recorded.error();
  BookingSyncs syncs(work, access.pool, co_await asio::this_coro::executor);
  // A session whose outcome went unrecorded shows why the writes are held.
  const auto stop = [&](std::optional<std::uint64_t> task_id, std::string error) {
    counts.error = std::move(error);
    if (task_id) work.hold_notice(*task_id, *counts.error);
  };
  std::optional<std::uint64_t> last_booked;
  for (int pass = 0; !counts.error && pass < kPassesPerFlush; ++pass) {
    const std::uint64_t now = work.now();
    auto taken = work.read([now](const Sessions& sessions) { return due_heads(sessions, now); });
    if (taken.empty()) break;
    for (const Taken& each : taken) {
      // The ticket's bookings are on the disk before its next write goes out, so that a power
      // loss sends again at most the one write of each ticket whose booking was on its way.
      if (auto synced = co_await syncs.synced(each.task_id); !synced) {
        stop(last_booked, std::move(synced.error()));
        break;
      }
      SendOutcome outcome = co_await send_taken(work, access, settings, each);
      count(counts, outcome);
      if (auto booked = apply_write_result(work, each.task_id, each.write, outcome); !booked) {
        stop(each.task_id, std::move(booked.error()));
        break;
      }
      syncs.start();
      last_booked = each.task_id;
    }
  }
  if (counts.error) {
    (void)co_await syncs.finished();
  } else if (auto synced = co_await syncs.synced(std::nullopt); !synced) {
    stop(last_booked, std::move(synced.error()));
  }
  // work.json takes in the flush's bookings once, at its end; should that fail, the journal
  // keeps them.
  work.fold_journal();
  counts.owed = work.read(owed);
  co_return counts;
}

PendingWrite pending_write(std::uint64_t task_id, std::uint64_t now, WriteRequest request) {
  return {.id = std::to_string(task_id) + "-" + std::to_string(now) + "-" +
                std::to_string(random_u16()),
          .method = request.method,
          .path = std::move(request.path),
          .body = std::move(request.body),
          .label = std::move(request.label),
          .record = std::move(request.record),
          .fallback = std::move(request.fallback)};
}

std::expected<void, std::string> check_write_request(const WriteRequest& request) {
  if (names_session(request.path) && !request.record)
    return std::unexpected("only a work record's transition names {session}");
  if (auto checked = check_write(request.method, request.path, request.body); !checked)
    return checked;
  if (!request.fallback) return {};
  if (names_session(request.fallback->path))
    return std::unexpected("a fallback names no work record");
  return check_write(request.fallback->method, request.fallback->path, request.fallback->body);
}

std::expected<void, std::string> queue_write(WorkState& work, std::uint64_t task_id,
                                             WriteRequest request) {
  if (auto checked = check_write_request(request); !checked) return checked;
  PendingWrite write = pending_write(task_id, work.now(), std::move(request));
  bool found = false;
  auto written = work.change_or_undo(
      [&](Sessions& sessions) {
        if (Session* session = find_session(sessions, task_id)) {
          session->pending_writes.push_back(write);
          found = true;
        }
      },
      // Reported as not queued, so it must not go out later either.
      [&](Sessions& sessions) {
        if (Session* session = find_session(sessions, task_id))
          std::erase_if(session->pending_writes,
                        [&](const PendingWrite& each) { return each.id == write.id; });
      });
  if (!written) return written;
  if (!found) return std::unexpected("no work session for ticket " + std::to_string(task_id));
  return {};
}

Task<CommandResult> work_queue(CommandContext call) {
  BRINDLE_CO_TRY(work, call.managed<WorkState>());
  BRINDLE_CO_TRY(task_id, call.args().required("taskId", read_u64));
  BRINDLE_CO_TRY(request, call.args().required("write", write_request_from_json));
  if (auto queued = queue_write(**work, *task_id, *std::move(request)); !queued)
    co_return std::unexpected(Answer(queued.error()));
  // The reply carries what the flush did with the write, so the page can tell the person when
  // the service could not take it.
  co_return co_await flush_for_page(call);
}

Task<CommandResult> work_flush(CommandContext call) { co_return co_await flush_for_page(call); }

Task<void> work_loop_pass(WorkState& work, const ApiAccess& access, Settings settings,
                          EventSink& events) {
  // A work.json that could not be read is read again; the page, whose list failed, hears of it.
  if (!work.loaded()) {
    if (!work.load()) co_return;
    emit_work_changed(events, work);
  }
  const bool held = work.holds_unrecorded();  // a flush stopped, and a session shows why
  bool owes = work.read([](const Sessions& sessions) { return owed(sessions) > 0; });
  if (!owes && !held) co_return;
  FlushCounts counts = co_await flush_outbox(work, access, std::move(settings));
  // After a stop, the page hears that the notice left the session even when nothing went out.
  if (counts.sent > 0 || counts.dropped > 0 || counts.error || held)
    emit_work_changed(events, work);
}

Task<void> work_loop(std::shared_ptr<WorkState> work, LoopServices services) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    tick.expires_after(kWorkLoopPeriod);
    co_await tick.async_wait(asio::use_awaitable);
    co_await work_loop_pass(*work, services.access(), services.state->settings_snapshot(),
                            services.events);
  }
}

}  // namespace brindle
