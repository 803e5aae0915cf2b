#pragma once
// Turns the freshly built shell into the working application: folders, settings, the legacy
// credential move, the HTTP client, the managed state and the three background loops.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "auth/credential_state.hpp"
#include "auth/tokens.hpp"
#include "core/app_state.hpp"
#include "core/event_sink.hpp"
#include "core/managed_state.hpp"
#include "core/runtime.hpp"
#include "platform/secret_store.hpp"
#include "tkh/hook_loop.hpp"
#include "tkh/hook_state.hpp"
#include "work/desk.hpp"
#include "work/outbox.hpp"
#include "yeslane/verified_requests.hpp"

namespace brindle {

struct SetupInputs {
  std::expected<std::filesystem::path, std::string> data_folder;
  std::filesystem::path tkh_data_dir;
  std::shared_ptr<SecretStore> secrets;
  Runtime& runtime;
  EventSink& events;
  // Tests only: one more certificate authority for the HTTP client; the application never sets it.
  std::optional<std::string> extra_root_pem = std::nullopt;
};

// The state each area owns.
struct AppStates {
  std::shared_ptr<HookState> hook;
  std::shared_ptr<AppState> state;
  std::shared_ptr<CredentialState> credentials;
  std::shared_ptr<CredentialTokens> tokens;  // of `state` and `credentials`
  std::shared_ptr<DeskState> desk;
  std::shared_ptr<WorkState> work;
  std::shared_ptr<VerifiedRequests> verified_requests;
};

std::expected<AppStates, std::string> setup_hook(const SetupInputs& inputs);

// Each state under its own type, and under the types the lower layers know it by.
std::shared_ptr<const ManagedStates> managed_states(const AppStates& states);

}  // namespace brindle
