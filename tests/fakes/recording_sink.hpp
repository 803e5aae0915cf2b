#pragma once
// Keeps every event the native side emits, for tests to look at.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/event_sink.hpp"

namespace brindle::fakes {

class RecordingSink : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

}  // namespace brindle::fakes
