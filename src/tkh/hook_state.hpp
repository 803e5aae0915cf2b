#pragma once
// The companion bridge's shared state: where TKH announces itself, the configured executable,
// where the connection stands, the live connection, and the locks and wake-up around them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "core/settings_listeners.hpp"
#include "tkh/hook_connection.hpp"
#include "tkh/hook_file.hpp"
#include "tkh/hook_status.hpp"

namespace brindle {

// How long the bridge waits for TKH; tests shorten them.
struct HookTimings {
  using Duration = std::chrono::steady_clock::duration;
  Duration welcome_wait = std::chrono::milliseconds(1200);  // then TKH asks its user
  Duration consent_wait = std::chrono::seconds(130);        // for the user's answer
  int busy_tries = 20;                                      // while the socket refuses
  Duration busy_pause = std::chrono::milliseconds(50);
  Duration not_found_retry = std::chrono::seconds(5);
  Duration first_back_off = std::chrono::seconds(1);
  Duration longest_back_off = std::chrono::seconds(30);
  Duration not_ready_pause = std::chrono::milliseconds(250);  // between window-not-ready tries
  Duration not_ready_patience = std::chrono::seconds(30);     // from a request's first try
  Duration launch_wait = std::chrono::seconds(45);            // for a started TKH's hook.json
  Duration launch_poll = std::chrono::milliseconds(250);
};

class HookState final : public TkhPathListener {
 public:
  static constexpr std::string_view kManagedName = "hook";

  HookState(const asio::any_io_executor& executor, std::filesystem::path hook_file,
            std::optional<std::string> tkh_path, EventSink& events, HookTimings timings = {});

  const std::filesystem::path& hook_file() const { return hook_file_; }
  const HookTimings& timings() const { return timings_; }
  const asio::any_io_executor& executor() const { return executor_; }

  std::optional<std::string> tkh_path() const;
  // A blank path clears the configured one; any other is kept as given.
  void set_tkh_path(std::optional<std::string> path) override;

  HookStatusKind status() const;
  // A connection asked for by the page: a refusal by TKH's user becomes disconnected, silently.
  void forget_refusal();
  // The live connection; none when there is none or its socket has ended.
  std::shared_ptr<HookConnection> connection() const;
  HookStatus snapshot() const;

  // The one way a status is set: emits tkh:status unless status and error stay as they were.
  void emit_status(HookStatusKind status, std::optional<std::string> error = std::nullopt);
  // The hook file last read; none once it is gone.
  void set_hook_info(std::optional<HookFile> info);
  void store_connection(std::shared_ptr<HookConnection> connection);
  // Drops `ending` when it is the stored connection and tells TKH disconnected in the same step,
  // so that no attempt that finds it gone is told before its end; false when another one stands
  // there.
  bool connection_closed(const HookConnection& ending);
  // A new attempt begins: a stored connection whose socket has ended is no longer the current
  // one, and its end, when it is reported late, changes nothing.
  void forget_ended_connection();
  void emit_page_event(std::string_view name, const nlohmann::ordered_json& payload);

  AsyncLock& connect_lock() { return connect_lock_; }
  // How many attempts have dialled (or looked for hook.json) and ended, by anyone.
  std::uint64_t attempts_ended() const { return attempts_ended_.load(); }
  void count_attempt_ended() { attempts_ended_.fetch_add(1); }
  WakeSignal& wake_signal() { return wake_; }

 private:
  // Under status_mutex_.
  HookStatus snapshot_held() const;
  void emit_status_held(HookStatusKind status, std::optional<std::string> error);

  std::filesystem::path hook_file_;
  HookTimings timings_;
  asio::any_io_executor executor_;
  mutable std::mutex status_mutex_;  // guards the four below; taken before path_mutex_
  std::optional<HookFile> hook_info_;
  std::optional<std::string> error_;
  std::shared_ptr<HookConnection> connection_;
  HookStatusKind status_ = HookStatusKind::NotFound;
  mutable std::mutex path_mutex_;  // guards tkh_path_
  std::optional<std::string> tkh_path_;
  AsyncLock connect_lock_;
  std::atomic<std::uint64_t> attempts_ended_{0};
  WakeSignal wake_;
  EventSink& events_;
};

// What a connection reports, applied to the state when it still exists.
void on_hook_event(const std::weak_ptr<HookState>& hook, HookEvent event);

}  // namespace brindle
