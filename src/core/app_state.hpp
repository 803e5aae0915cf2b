#pragma once
// The settings in memory, the path of settings.json, the data folder and the one HTTP client.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/settings.hpp"
#include "net/http_client.hpp"

namespace brindle {

class AppState {
 public:
  static constexpr std::string_view kManagedName = "state";

  AppState(std::filesystem::path data_folder, std::shared_ptr<HttpClient> http, Settings settings);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  const HttpClient& http() const { return *http_; }

  // A copy of the current settings; the lock is held only while copying.
  Settings settings_snapshot() const;

  // Applies `change` to the current settings, normalises the result, writes settings.json and
  // only then replaces the settings in memory. Writers take turns, so two of them never lose
  // each other's change, and a change may check the settings it changes. Fails with the
  // change's or the saver's message; memory is then unchanged.
  template <class Change>
  std::expected<Settings, std::string> update_settings(Change&& change) {
    std::lock_guard writing(writers_);
    Settings next = settings_snapshot();
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, Settings&>>) {
      change(next);
    } else if (auto changed = change(next); !changed) {
      return std::unexpected(changed.error());
    }
    return store(std::move(next));
  }

 private:
  // Normalises, saves and replaces; the caller holds writers_.
  std::expected<Settings, std::string> store(Settings next);

  std::filesystem::path data_folder_;
  std::filesystem::path settings_path_;
  std::shared_ptr<HttpClient> http_;
  mutable std::mutex mutex_;  // guards settings_
  Settings settings_;
  std::mutex writers_;  // one writer at a time, from its snapshot to its store
};

}  // namespace brindle
