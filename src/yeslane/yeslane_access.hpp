#pragma once
// What every approvals command takes from the application: a copy of the settings and the way
// to the credential files, their vault and the HTTP client.

#include <expected>
#include <memory>

#include "auth/service_access.hpp"
#include "core/command_registry.hpp"

namespace brindle {

struct YeslaneAccess {
  std::shared_ptr<AppState> state;  // the two states outlive the command that holds them
  std::shared_ptr<CredentialState> credentials;
  ServiceAccess service;
  Settings settings;
};

inline std::expected<YeslaneAccess, json> yeslane_access(const CommandContext& call) {
  auto state = call.managed<AppState>();
  if (!state) return std::unexpected(state.error());
  auto credentials = call.managed<CredentialState>();
  if (!credentials) return std::unexpected(credentials.error());
  ServiceAccess service =
      brindle::service_access(**state, **credentials, call.services().runtime.blocking_pool());
  Settings settings = (*state)->settings_snapshot();
  return YeslaneAccess{*state, *credentials, std::move(service), std::move(settings)};
}

}  // namespace brindle
