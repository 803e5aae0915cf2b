#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// Where native events for the page go. Safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace brindle
