#include "tkh/hook_loop.hpp"

#include <algorithm>

#include "tkh/hook_connect.hpp"

namespace brindle {
namespace {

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
  WakeSignal& wake = hook->wake_signal();
  std::uint64_t judged = 0;
  for (;;) {
    if (auto connection = hook->connection()) {
      co_await connection->wait_ended();
      back_off.reset();
      continue;
    }
    auto status = hook->status();
    if (status == HookStatusKind::NotAllowed) {
      // Never retried by time: TKH's user said no, until a command asks again.
      co_await until_woken(wake);
      back_off.reset();
      continue;
    }
    if (status == HookStatusKind::Starting) {
      // A launch waits for TKH's hook.json; it is looked at again, however the launch ends.
      if (co_await wake.wait_for(hook->timings().not_found_retry)) back_off.reset();
      continue;
    }
    if (co_await supervised_connect(hook, judged)) back_off.reset();
    status = hook->status();
    if (hook->connection() || status == HookStatusKind::NotAllowed) {
      back_off.reset();
      continue;
    }
    auto delay = back_off.after_failure(status == HookStatusKind::NotFound);
    if (co_await wake.wait_for(delay)) back_off.reset();
  }
}

}  // namespace brindle
