/*
 * Keeps the settings in memory in step with settings.json: readers take copies, and a store
 * replaces them only after the file is saved.
 */
#include "core/app_state.hpp"

#include "core/settings_normalize.hpp"

namespace brindle {

AppState::AppState(std::filesystem::path data_folder, std::shared_ptr<HttpClient> http,
                   Settings settings)
    : data_folder_(std::move(data_folder)),
      settings_path_(data_folder_ / "settings.json"),
      http_(std::move(http)),
      settings_(std::move(settings)) {}

Settings AppState::settings_snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::expected<Settings, std::string> AppState::store(Settings next) {
  next = normalize_settings(std::move(next));
  // Saving happens before mutex_ is taken, so readers do not wait for the disk.
  if (auto saved = save_settings(settings_path_, next); !saved)
    return std::unexpected(saved.error());
  std::lock_guard lock(mutex_);
  settings_ = next;
  return next;
}

}  // namespace brindle
