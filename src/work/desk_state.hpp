#pragma once
// The desk: its last announced status, the folders it offers and the wake-up of its loop.

#include <memory>

#include "core/runtime.hpp"
#include "core/settings_listeners.hpp"

namespace brindle {

class DeskState final : public DeskWake {
 public:
  static constexpr std::string_view kManagedName = "desk";

  explicit DeskState(const asio::any_io_executor& executor) : wake_(executor) {}
  // Ends the desk loop's current wait at once, or its next one.
  void wake() override { wake_.wake(); }
  WakeSignal& wake_signal() { return wake_; }

 private:
  WakeSignal wake_;
};

// Announces the desk at once, then every 45 seconds or when woken.
Task<void> desk_loop(std::shared_ptr<DeskState> desk);

}  // namespace brindle
