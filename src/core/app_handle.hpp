#pragma once
// What the shell offers the application's own code once the window exists.

#include <expected>
#include <functional>
#include <string>

#include "core/event_sink.hpp"

namespace brindle {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual EventSink& events() = 0;
};

// Runs once on the main thread after the window "main" exists; no page command is served
// before it returns. A failure stops the application.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

}  // namespace brindle
