#pragma once
// yeslane_status, yeslane_enrol and yeslane_revoke: this computer's approvals device as the
// page sees it, its enrolment with the service and its revocation.

#include <expected>
#include <optional>
#include <string>

#include "auth/service_access.hpp"
#include "core/command_registry.hpp"
#include "core/settings.hpp"

namespace brindle {

struct YeslaneStatus {
  std::string server;  // the yeslane_url setting as it is
  bool enrolled = false;
  std::optional<std::string> device_id;
  std::string name;
  std::optional<std::string> fingerprint;
  std::string status = "none";
  std::optional<std::string> error;
  bool quibb = false;
  bool operator==(const YeslaneStatus&) const = default;
};

Answer yeslane_status_json(const YeslaneStatus& status);

// The device file, and for a device enrolled with the current address and organisation the
// service's list of devices; a failed call shows as status "unknown" with its text.
Task<std::expected<YeslaneStatus, std::string>> device_status(const ServiceAccess& access,
                                                              Settings settings);

// Makes the key when there is none (saved before the service is asked), enrols it and records
// the id the service gave it.
Task<std::expected<YeslaneStatus, std::string>> enrol_device(const ServiceAccess& access,
                                                             Settings settings, std::string name,
                                                             std::optional<std::string> enrol_code);

// Revokes the device at the service (one it no longer knows counts as revoked) and deletes the
// key.
Task<std::expected<YeslaneStatus, std::string>> revoke_device(const ServiceAccess& access,
                                                              Settings settings);

Task<CommandResult> yeslane_status(CommandContext call);
Task<CommandResult> yeslane_enrol(CommandContext call);
Task<CommandResult> yeslane_revoke(CommandContext call);

}  // namespace brindle
