#pragma once
// The approval requests this run of the application fetched and checked against their content
// hash: an answer is signed only against the copy that was shown. Each fetch keeps its own copy
// under its content hash, so a late answer to an earlier fetch never stands in for another.

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace brindle {

class VerifiedRequests {
 public:
  static constexpr std::string_view kManagedName = "yeslane";
  // Holding more than this many entries, the map is emptied before the next insert.
  static constexpr std::size_t kResetWhenAbove = 200;

  void keep(const std::string& id, const std::string& content_hash, nlohmann::json request) {
    std::lock_guard lock(mutex_);
    if (requests_.size() > kResetWhenAbove) requests_.clear();
    requests_.insert_or_assign({id, content_hash}, std::move(request));
  }
  // A copy of the kept request with this id and content hash, or why there is none.
  std::expected<nlohmann::json, std::string> find(const std::string& id,
                                                  const std::string& content_hash) const {
    std::lock_guard lock(mutex_);
    if (auto found = requests_.find({id, content_hash}); found != requests_.end())
      return found->second;
    if (!holds(id)) return std::unexpected("open the request before answering it");
    return std::unexpected(
        "the request on screen is not the copy this device checked; open it again (nothing was "
        "signed)");
  }
  // Every kept copy of the request.
  void forget(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = requests_.equal_range(id);
    requests_.erase(first, last);
  }

 private:
  // Orders the keys by id, then by content hash, and finds them by id alone as well.
  struct ByIdThenHash {
    using is_transparent = void;
    using Key = std::pair<std::string, std::string>;
    bool operator()(const Key& a, const Key& b) const { return a < b; }
    bool operator()(const Key& a, const std::string& id) const { return a.first < id; }
    bool operator()(const std::string& id, const Key& b) const { return id < b.first; }
  };

  bool holds(const std::string& id) const { return requests_.contains(id); }

  mutable std::mutex mutex_;  // held only to copy, insert or remove entries
  std::map<std::pair<std::string, std::string>, nlohmann::json, ByIdThenHash> requests_;
};

}  // namespace brindle
