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
      : not_found_retry_(timings.not_found_retry),
        first_(timings.first_back_off),
        longest_(timings.longest_back_off),
        next_(first_) {}

  Duration after_failure(bool tkh_not_found);
  // After a connection, a wake-up or an answer from TKH's side.
  void reset() { next_ = first_; }

 private:
  Duration not_found_retry_;
  Duration first_;
  Duration longest_;
  Duration next_;
};

// Keeps trying to connect to TKH for the life of the process: waits while a connection is up or
// TKH's user refused until woken, looks again every 5 seconds while a launch waits for TKH, and
// waits for an attempt in progress, by anyone, then judges its outcome as its own; after a
// failure waits 5 seconds when TKH is not running, else a back-off of 1, 2, 4, 8, 16 and then 30
// seconds, or until woken.
Task<void> hook_loop(std::shared_ptr<HookState> hook);

}  // namespace brindle
