/*
 * Gives each error kind its fixed text and builds the JSON value in which that text stands beside
 * the message.
 */
#include "tkh/hook_error.hpp"

namespace brindle {

std::string_view hook_error_kind_name(HookErrorKind kind) {
  switch (kind) {
    case HookErrorKind::Failed:
      return "failed";
    case HookErrorKind::Timeout:
      return "timeout";
    case HookErrorKind::Refused:
      return "refused";
    case HookErrorKind::Disconnected:
      return "disconnected";
    case HookErrorKind::NotAllowed:
      return "not-allowed";
    case HookErrorKind::WindowNotReady:
      return "window-not-ready";
    case HookErrorKind::WindowClosed:
      return "window-closed";
    case HookErrorKind::Unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators. With no default case above, a compiler can
  // still warn when a new kind is not handled.
  return "unknown";
}

HookError hook_error(HookErrorKind kind, std::string message) { return {kind, std::move(message)}; }

nlohmann::ordered_json hook_error_value(const HookError& error) {
  return {{"kind", hook_error_kind_name(error.kind)}, {"message", error.message}};
}

}  // namespace brindle
