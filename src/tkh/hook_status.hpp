#pragma once
// Where the bridge to TKH stands, as tkh_status answers it and tkh:status carries it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

enum class HookStatusKind {
  NotFound,
  Starting,
  Connecting,
  WaitingConsent,
  Connected,
  NotAllowed,
  Disconnected,
};

// "not-found", "starting", "connecting", "waiting-consent", "connected", "not-allowed" or
// "disconnected".
std::string_view hook_status_name(HookStatusKind kind);

struct HookStatus {
  HookStatusKind status = HookStatusKind::NotFound;
  std::optional<std::string> tkh_path;
  std::string hook_file;
  std::optional<std::uint32_t> protocol;
  std::vector<std::string> features;
  std::optional<std::string> client;
  std::optional<std::string> error;
  bool operator==(const HookStatus&) const = default;
};

// {status, tkh_path, hook_file, protocol, features, client, error}, in that order.
nlohmann::ordered_json hook_status_to_json(const HookStatus& status);

}  // namespace brindle
