/*
 * Gives the bridge's status its wire form: a fixed name for the kind, and one JSON object with the
 * same seven keys whatever is known.
 */
#include "tkh/hook_status.hpp"

namespace brindle {
namespace {

// An empty optional becomes null, so its key stays in the object instead of vanishing.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view hook_status_name(HookStatusKind kind) {
  switch (kind) {
    case HookStatusKind::NotFound:
      return "not-found";
    case HookStatusKind::Starting:
      return "starting";
    case HookStatusKind::Connecting:
      return "connecting";
    case HookStatusKind::WaitingConsent:
      return "waiting-consent";
    case HookStatusKind::Connected:
      return "connected";
    case HookStatusKind::NotAllowed:
      return "not-allowed";
    case HookStatusKind::Disconnected:
      return "disconnected";
  }
  // Reached just for a value outside the enumeration. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "not-found";
}

nlohmann::ordered_json hook_status_to_json(const HookStatus& status) {
  return {{"status", hook_status_name(status.status)},
          {"tkh_path", or_null(status.tkh_path)},
          {"hook_file", status.hook_file},
          {"protocol", or_null(status.protocol)},
          {"features", status.features},
          {"client", or_null(status.client)},
          {"error", or_null(status.error)}};
}

}  // namespace brindle
