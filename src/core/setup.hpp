#pragma once
// Turns the freshly built shell into the working application: folders, settings, the legacy
// credential move, the HTTP client, the managed state and the three background loops.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/event_sink.hpp"
#include "core/managed_state.hpp"
#include "core/runtime.hpp"
#include "platform/secret_store.hpp"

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

std::expected<std::shared_ptr<ManagedState>, std::string> setup_hook(const SetupInputs& inputs);

// Moves credential.bin of the single-organisation layout to credentials/<org>.bin; reports
// failures on standard error with "[auth] " and goes on.
void move_legacy_credential(const std::filesystem::path& store_folder, const std::string& org);

}  // namespace brindle
