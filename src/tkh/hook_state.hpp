#pragma once
// The companion bridge's shared state: where TKH announces itself, the configured executable,
// the connection status and the connect lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_sink.hpp"
#include "core/runtime.hpp"
#include "core/settings_listeners.hpp"

namespace brindle {

class HookState final : public TkhPathListener {
 public:
  static constexpr std::string_view kManagedName = "hook";

  HookState(const asio::any_io_executor& executor, std::filesystem::path hook_file,
            std::optional<std::string> tkh_path, EventSink& events);

  const std::filesystem::path& hook_file() const { return hook_file_; }
  std::optional<std::string> tkh_path() const;
  // An absent path clears the configured one.
  void set_tkh_path(std::optional<std::string> path) override;
  std::string status() const;

  AsyncLock& connect_lock() { return connect_lock_; }
  WakeSignal& wake_signal() { return wake_; }
  EventSink& events() { return events_; }

 private:
  std::filesystem::path hook_file_;
  mutable std::mutex mutex_;  // guards the two below
  std::optional<std::string> tkh_path_;
  std::string status_ = "not-found";
  AsyncLock connect_lock_;
  WakeSignal wake_;
  EventSink& events_;
};

// Supervises the connection to TKH for the life of the process.
Task<void> hook_loop(std::shared_ptr<HookState> hook);

}  // namespace brindle
