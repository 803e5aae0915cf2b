#pragma once

#include <memory>

#include "core/runtime.hpp"
#include "tkh/hook_state.hpp"

namespace brindle {

// The supervision loop's wait after a failed attempt: while TKH is not running, the fixed
// not-found retry; otherwise the back-off, which doubles up to its longest after each use.
class HookBackOff {
 public:
  using Duration = HookTimings::Duration;

  explicit HookBackOff(const HookTimings& timings)
      : timings_(timings), next_(timings.first_back_off) {}

  Duration after_failure(bool tkh_not_found);
  // After a connection, a wake-up or an answer from TKH's side.
  void reset() { next_ = timings_.first_back_off; }

 private:
  const HookTimings& timings_;
  Duration next_;
};

// Keeps trying to connect to TKH for the life of the process: waits while a connection is up or
// while an attempt, a launch or TKH's user is to move next; after a failure waits 5 seconds when
// TKH is not running, else a back-off of 1, 2, 4, 8, 16 and then 30 seconds, or until woken.
Task<void> hook_loop(std::shared_ptr<HookState> hook);

}  // namespace brindle
