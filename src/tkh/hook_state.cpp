/*
 * Keeps the bridge's status, error, hook file and connection under one mutex, so that a status
 * event and the snapshot it carries agree. What a connection reports arrives through
 * on_hook_event, which changes the state and, when the current connection has ended, wakes whoever
 * waits on the wake signal. The functions ending in _held expect status_mutex_ to be locked by
 * their caller.
 */
#include "tkh/hook_state.hpp"

#include "core/text_cleanup.hpp"

namespace brindle {

// The sink is kept by reference and must outlive this object.
HookState::HookState(const asio::any_io_executor& executor, std::filesystem::path hook_file,
                     std::optional<std::string> tkh_path, EventSink& events, HookTimings timings)
    : hook_file_(std::move(hook_file)),
      timings_(timings),
      executor_(executor),
      tkh_path_(std::move(tkh_path)),
      connect_lock_(executor),
      wake_(executor),
      events_(events) {}

std::optional<std::string> HookState::tkh_path() const {
  std::lock_guard lock(path_mutex_);
  return tkh_path_;
}

void HookState::set_tkh_path(std::optional<std::string> path) {
  if (path && is_blank(*path)) path.reset();
  std::lock_guard lock(path_mutex_);
  tkh_path_ = std::move(path);
}

HookStatusKind HookState::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void HookState::forget_refusal() {
  std::lock_guard lock(status_mutex_);
  // Changes the status without an event and leaves error_ as it is; any other status stays.
  if (status_ == HookStatusKind::NotAllowed) status_ = HookStatusKind::Disconnected;
}

std::shared_ptr<HookConnection> HookState::connection() const {
  std::lock_guard lock(status_mutex_);
  // The caller gets its own share, so the connection outlives the lock, though its socket may end
  // at any moment after.
  return connection_ && connection_->is_open() ? connection_ : nullptr;
}

HookStatus HookState::snapshot() const {
  std::lock_guard lock(status_mutex_);
  return snapshot_held();
}

HookStatus HookState::snapshot_held() const {
  HookStatus snapshot{.status = status_, .hook_file = hook_file_.string(), .error = error_};
  // tkh_path() locks path_mutex_ while status_mutex_ is held. Taking the two in the opposite order
  // elsewhere could deadlock.
  if (auto exe = find_tkh_exe(tkh_path())) snapshot.tkh_path = exe->string();
  if (connection_) {
    snapshot.protocol = connection_->protocol();
    snapshot.features = connection_->features();
    snapshot.client = connection_->client();
  } else if (hook_info_) {
    snapshot.protocol = hook_info_->protocol;
  }
  return snapshot;
}

void HookState::emit_status(HookStatusKind status, std::optional<std::string> error) {
  std::lock_guard lock(status_mutex_);
  emit_status_held(status, std::move(error));
}

void HookState::emit_status_held(HookStatusKind status, std::optional<std::string> error) {
  // The same status with a different error text still goes out. The sink is called under
  // status_mutex_, which is not recursive, so it must not call back into status() or snapshot() on
  // the same thread.
  if (status_ == status && error_ == error) return;
  status_ = status;
  error_ = std::move(error);
  // Emitted before the lock is let go: statuses reach the page in the order they were set.
  emit_page_event("tkh:status", hook_status_to_json(snapshot_held()));
}

void HookState::set_hook_info(std::optional<HookFile> info) {
  std::lock_guard lock(status_mutex_);
  hook_info_ = std::move(info);
}

void HookState::store_connection(std::shared_ptr<HookConnection> connection) {
  std::lock_guard lock(status_mutex_);
  connection_ = std::move(connection);
}

bool HookState::connection_closed(const HookConnection& ending) {
  std::shared_ptr<HookConnection> dropped;
  std::lock_guard lock(status_mutex_);
  // Compared by identity, so the late end of an older connection leaves its successor alone.
  if (connection_.get() != &ending) return false;
  // Released after the lock: the last holder's destructor closes the queue.
  dropped.swap(connection_);
  emit_status_held(HookStatusKind::Disconnected, "TKH closed the connection");
  return true;
}

void HookState::forget_ended_connection() {
  // Declared before the lock, so that it is destroyed after the lock is released.
  std::shared_ptr<HookConnection> ended;
  std::lock_guard lock(status_mutex_);
  if (connection_ && !connection_->is_open()) ended.swap(connection_);
}

void HookState::emit_page_event(std::string_view name, const nlohmann::ordered_json& payload) {
  events_.emit(name, payload);
}

void on_hook_event(const std::weak_ptr<HookState>& hook, HookEvent event) {
  // A connection may report after the state is gone; the event is then dropped.
  auto state = hook.lock();
  if (!state) return;
  if (std::holds_alternative<WaitingConsent>(event)) {
    state->emit_status(HookStatusKind::WaitingConsent);
  } else if (auto* frame = std::get_if<EventFrame>(&event)) {
    state->emit_page_event("tkh:event", {{"method", frame->method}, {"payload", frame->payload}});
  } else if (state->connection_closed(*std::get<ConnectionClosed>(event).connection)) {
    state->wake_signal().wake();
  }
}

}  // namespace brindle
