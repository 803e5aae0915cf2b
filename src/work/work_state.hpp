#pragma once
// The work sessions with their outbox, the path of work.json and the flush lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"

namespace brindle {

class WorkState {
 public:
  static constexpr std::string_view kManagedName = "work";

  WorkState(const asio::any_io_executor& executor, std::filesystem::path path,
            std::vector<nlohmann::json> sessions)
      : path_(std::move(path)), sessions_(std::move(sessions)), flush_lock_(executor) {}

  const std::filesystem::path& path() const { return path_; }
  std::vector<nlohmann::json> sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  AsyncLock& flush_lock() { return flush_lock_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;  // guards sessions_
  std::vector<nlohmann::json> sessions_;
  AsyncLock flush_lock_;
};

// The sessions of work.json: {"sessions": [...]} (other members ignored, a missing list is
// empty) or an array whose first element is that list. Anything else gives no sessions.
std::vector<nlohmann::json> sessions_from_text(std::string_view text);

// Every 15 seconds, flushes the outbox when a session has pending writes.
Task<void> work_loop(std::shared_ptr<WorkState> work);

}  // namespace brindle
