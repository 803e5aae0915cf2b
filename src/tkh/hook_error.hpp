#pragma once
// The failure of every command that talks to TKH, as the page receives it: {kind, message},
// without the status member by which the page tells an ApiError.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

enum class HookErrorKind {
  Failed,
  Timeout,
  Refused,
  Disconnected,
  NotAllowed,
  WindowNotReady,
  WindowClosed,
  Unknown,
};

struct HookError {
  HookErrorKind kind;
  std::string message;
  bool operator==(const HookError&) const = default;
};

// "failed", "timeout", "refused", "disconnected", "not-allowed", "window-not-ready",
// "window-closed" or "unknown".
std::string_view hook_error_kind_name(HookErrorKind kind);

HookError hook_error(HookErrorKind kind, std::string message);

// {"kind", "message"}, in that order.
nlohmann::ordered_json hook_error_value(const HookError& error);

}  // namespace brindle
