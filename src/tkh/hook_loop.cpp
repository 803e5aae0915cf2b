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

Task<void> hook_loop(std::shared_ptr<HookState> hook) {
  const HookTimings& timings = hook->timings();
  auto back_off = timings.first_back_off;
  for (;;) {
    if (auto connection = hook->connection()) {
      co_await connection->wait_ended();
      back_off = timings.first_back_off;
      continue;
    }
    if (waits_for_a_wake(hook->status())) {
      co_await until_woken(hook->wake_signal());
      back_off = timings.first_back_off;
      continue;
    }
    auto connected = co_await hook_connect(hook);
    if (connected) {
      back_off = timings.first_back_off;
      continue;
    }
    if (connected.error().kind == HookErrorKind::NotAllowed) {
      co_await until_woken(hook->wake_signal());
      back_off = timings.first_back_off;
      continue;
    }
    auto delay = back_off;
    if (hook->status() == HookStatusKind::NotFound) {
      delay = timings.not_found_retry;
    } else {
      back_off = std::min(back_off * 2, timings.longest_back_off);
    }
    if (co_await hook->wake_signal().wait_for(delay)) back_off = timings.first_back_off;
  }
}

}  // namespace brindle
