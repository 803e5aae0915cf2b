#include "tkh/tkh_launch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/is_folder.hpp"
#include "core/system_error_text.hpp"
#include "platform/process_launch.hpp"
#include "tkh/hook_connect.hpp"

namespace brindle {
namespace {

using Clock = std::chrono::steady_clock;
using LaunchResult = std::expected<HookStatus, HookError>;

// The executable and the folder are checked, in that order, before anything starts.
std::expected<void, HookError> start_tkh(const HookState& hook, const std::string& folder) {
  auto exe = find_tkh_exe(hook.tkh_path());
  if (!exe)
    return std::unexpected(
        hook_error(HookErrorKind::Failed,
                   "TKH was not found on this computer. Choose where it is in Settings."));
  if (!is_folder(folder))
    return std::unexpected(hook_error(HookErrorKind::Failed, folder + " is not a folder"));
  if (auto started = start_detached(*exe, {"--workspace", folder}); !started)
    return std::unexpected(hook_error(
        HookErrorKind::Failed,
        "could not start TKH (" + exe->string() + "): " + system_error_text(started.error())));
  return {};
}

// A hook.json newer than the one TKH left before it was started (or one that names no start).
bool announced_since(const HookState& hook, std::uint64_t old_start) {
  auto file = read_hook_file(hook.hook_file());
  return file && (file->started_at == 0 || file->started_at > old_start);
}

// Waits for the new instance's hook.json; on time-out, not-found with the message, and the
// supervision loop is woken to go on looking by itself.
Task<std::expected<void, HookError>> wait_for_announcement(HookState& hook,
                                                           std::uint64_t old_start) {
  const HookTimings& timings = hook.timings();
  hook.emit_status(HookStatusKind::Starting);
  auto deadline = Clock::now() + timings.launch_wait;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    if (announced_since(hook, old_start)) co_return std::expected<void, HookError>{};
    if (Clock::now() >= deadline) {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timings.launch_wait);
      std::string message =
          "TKH didn't start within " + std::to_string(seconds.count()) + " seconds";
      hook.emit_status(HookStatusKind::NotFound, message);
      hook.wake_signal().wake();
      co_return std::unexpected(hook_error(HookErrorKind::Timeout, std::move(message)));
    }
    pause.expires_after(timings.launch_poll);
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

HookStatus connected_status(HookState& hook) {
  hook.wake_signal().wake();
  return hook.snapshot();
}

}  // namespace

Task<LaunchResult> tkh_launch(std::shared_ptr<HookState> hook, std::string folder, bool force) {
  auto read = read_hook_file(hook->hook_file());
  std::optional<HookFile> previous_hook = read ? std::optional(*std::move(read)) : std::nullopt;
  bool answering = false;
  if (previous_hook) {
    if (hook->connection()) {
      answering = true;
    } else {
      auto connected = co_await hook_connect(hook);
      if (!connected && connected.error().kind == HookErrorKind::NotAllowed)
        co_return std::unexpected(connected.error());
      answering = connected.has_value();
    }
    if (answering && !force) co_return connected_status(*hook);
  }

  if (auto started = start_tkh(*hook, folder); !started) co_return std::unexpected(started.error());
  // A running TKH takes the folder from the new start; there is no new hook.json to wait for.
  if (!answering) {
    auto announced =
        co_await wait_for_announcement(*hook, previous_hook ? previous_hook->started_at : 0);
    if (!announced) co_return std::unexpected(announced.error());
  }
  if (!hook->connection()) {
    auto connected = co_await hook_connect(hook);
    if (!connected) co_return std::unexpected(connected.error());
  }
  co_return connected_status(*hook);
}

}  // namespace brindle
