#pragma once
// The approval requests this run of the application fetched and checked against their content
// hash: an answer is signed only against the copy that was shown.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

class VerifiedRequests {
 public:
  static constexpr std::string_view kManagedName = "yeslane";
  // Holding more than this many entries, the map is emptied before the next insert.
  static constexpr std::size_t kResetWhenAbove = 200;

  void keep(const std::string& id, nlohmann::json request) {
    std::lock_guard lock(mutex_);
    if (requests_.size() > kResetWhenAbove) requests_.clear();
    requests_.insert_or_assign(id, std::move(request));
  }
  std::optional<nlohmann::json> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = requests_.find(id);
    if (found == requests_.end()) return std::nullopt;
    return found->second;
  }
  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    requests_.erase(id);
  }

 private:
  mutable std::mutex mutex_;  // held only to copy, insert or remove one entry
  std::map<std::string, nlohmann::json, std::less<>> requests_;
};

}  // namespace brindle
