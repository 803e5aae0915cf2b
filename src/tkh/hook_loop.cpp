#include "tkh/hook_loop.hpp"

#include <algorithm>

#include "tkh/hook_connect.hpp"

namespace brindle {
namespace {

bool waits_for_a_wake(HookStatusKind status) {
  using enum HookStatusKind;
  return status == Starting || status == Connecting || status == WaitingConsent ||
         status == NotAllowed;
}

Task<void> until_woken(WakeSignal& wake) {
  constexpr auto kLong = std::chrono::hours(24);
  while (!co_await wake.wait_for(kLong)) {
  }
}

}  // namespace

HookBackOff::Duration HookBackOff::after_failure(bool tkh_not_found) {
  if (tkh_not_found) return not_found_retry_;
  Duration delay = next_;
  next_ = std::min(next_ * 2, longest_);
  return delay;
}

Task<void> hook_loop(std::shared_ptr<HookState> hook) {
  HookBackOff back_off(hook->timings());
  for (;;) {
    if (auto connection = hook->connection()) {
      co_await connection->wait_ended();
      back_off.reset();
      continue;
    }
    if (waits_for_a_wake(hook->status())) {
      co_await until_woken(hook->wake_signal());
      back_off.reset();
      continue;
    }
    auto connected = co_await hook_connect(hook);
    if (connected) {
      back_off.reset();
      continue;
    }
    if (connected.error().kind == HookErrorKind::NotAllowed) {
      co_await until_woken(hook->wake_signal());
      back_off.reset();
      continue;
    }
    auto delay = back_off.after_failure(hook->status() == HookStatusKind::NotFound);
    if (co_await hook->wake_signal().wait_for(delay)) back_off.reset();
  }
}

}  // namespace brindle
