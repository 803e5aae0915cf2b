#pragma once
// The desk: this computer as the organisation's backlog service knows it. Its last announced
// status, the folders it offers, and the wake-up of the loop that announces it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "core/settings_listeners.hpp"

namespace brindle {

// The outcome of the last announce.
struct DeskStatus {
  std::string name;
  bool accepts_requests = false;
  bool shared = false;
  std::optional<std::string> share_error;
  std::optional<std::uint64_t> id;
  std::optional<std::uint64_t> last_ok;  // Unix milliseconds of the last success
  std::optional<std::string> error;
  bool signed_in = false;

  bool operator==(const DeskStatus&) const = default;
};

nlohmann::ordered_json desk_status_json(const DeskStatus& status);

class DeskState final : public DeskWake {
 public:
  static constexpr std::string_view kManagedName = "desk";

  explicit DeskState(const asio::any_io_executor& executor) : wake_(executor) {}
  // Ends the desk loop's current wait at once, or its next one.
  void wake() override { wake_.wake(); }
  WakeSignal& wake_signal() { return wake_; }

  DeskStatus status() const {
    std::lock_guard lock(status_mutex_);
    return status_;
  }
  // Replaces the status; true when any field differed.
  bool store_status(DeskStatus status);

  std::optional<nlohmann::json> folders() const {
    std::lock_guard lock(folders_mutex_);
    return folders_;
  }
  // Stores the list; true when none was stored or it differs from the stored one.
  bool store_folders(nlohmann::json folders);

 private:
  WakeSignal wake_;
  mutable std::mutex status_mutex_;  // guards status_
  DeskStatus status_;
  mutable std::mutex folders_mutex_;  // guards folders_
  std::optional<nlohmann::json> folders_;
};

}  // namespace brindle
