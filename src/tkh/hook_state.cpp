#include "tkh/hook_state.hpp"

namespace brindle {

HookState::HookState(const asio::any_io_executor& executor, std::filesystem::path hook_file,
                     std::optional<std::string> tkh_path, EventSink& events)
    : hook_file_(std::move(hook_file)),
      tkh_path_(std::move(tkh_path)),
      connect_lock_(executor),
      wake_(executor),
      events_(events) {}

std::optional<std::string> HookState::tkh_path() const {
  std::lock_guard lock(mutex_);
  return tkh_path_;
}

void HookState::set_tkh_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  tkh_path_ = std::move(path);
}

std::string HookState::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

Task<void> hook_loop(std::shared_ptr<HookState> hook) {
  // The connection itself comes with the companion bridge; until then the loop only waits.
  for (;;) co_await hook->wake_signal().wait_for(std::chrono::hours(1));
}

}  // namespace brindle
