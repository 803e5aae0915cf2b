/*
 * Keeps the last announce's status and the offered folders, each under its own mutex, and reports
 * on every store whether the value changed, which callers use to decide on an event or a wake-up.
 */
#include "work/desk_state.hpp"

namespace brindle {
namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json desk_status_json(const DeskStatus& status) {
  return {{"name", status.name},
          {"accepts_requests", status.accepts_requests},
          {"shared", status.shared},
          {"share_error", optional_json(status.share_error)},
          {"id", optional_json(status.id)},
          {"last_ok", optional_json(status.last_ok)},
          {"error", optional_json(status.error)},
          {"signed_in", status.signed_in}};
}

bool DeskState::store_status(DeskStatus status) {
  std::lock_guard lock(status_mutex_);
  // last_ok takes part in the comparison, so a successful announce with a later clock reading
  // counts as a change.
  bool changed = status != status_;
  status_ = std::move(status);
  return changed;
}

bool DeskState::store_folders(nlohmann::json folders) {
  std::lock_guard lock(folders_mutex_);
  if (folders_ && *folders_ == folders) return false;
  folders_ = std::move(folders);
  return true;
}

}  // namespace brindle
