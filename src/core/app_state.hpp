#pragma once
// The settings in memory, the path of settings.json and the one HTTP client.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings.hpp"
#include "net/http_client.hpp"

namespace brindle {

class AppState {
 public:
  AppState(std::filesystem::path settings_path, std::shared_ptr<HttpClient> http, Settings settings);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const HttpClient& http() const { return *http_; }

  // A copy of the current settings; the lock is held only while copying.
  Settings settings_snapshot() const;

  // Applies `change` to the current settings, normalises the result, writes settings.json and
  // only then replaces the settings in memory. Writers take turns, so two of them never lose
  // each other's change. Fails with the saver's message; memory is then unchanged.
  std::expected<Settings, std::string> update_settings(const std::function<void(Settings&)>& change);

 private:
  std::filesystem::path settings_path_;
  std::shared_ptr<HttpClient> http_;
  mutable std::mutex mutex_;  // guards settings_
  Settings settings_;
  std::mutex writers_;  // one writer at a time, from its snapshot to its store
};

}  // namespace brindle
