/*
 * Reads the X server's idle time on the blocking pool and replies it as whole seconds with the
 * method, or as null seconds when it could not be read.
 */
#include "work/idle.hpp"

#include "platform/idle_time.hpp"

namespace brindle {

// Integer division: 1999 ms gives 1 second, 999 ms gives 0.
IdleStatus idle_status_of(std::uint64_t idle_ms) { return {idle_ms / 1000, "x11"}; }

IdleStatus idle_probe() {
  auto idle_ms = x11_idle_milliseconds();
  return idle_ms ? idle_status_of(*idle_ms) : kNoIdleStatus;
}

Task<IdleStatus> probe_idle(asio::thread_pool& pool) {
  co_return co_await run_blocking(pool, idle_probe);
}

nlohmann::ordered_json idle_status_json(const IdleStatus& status) {
  return {{"seconds", status.seconds ? nlohmann::ordered_json(*status.seconds) : nullptr},
          {"method", status.method}};
}

Task<CommandResult> idle_status(CommandContext call) {
  co_return idle_status_json(co_await probe_idle(call.services().runtime.blocking_pool()));
}

}  // namespace brindle
