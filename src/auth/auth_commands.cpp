/*
 * Answers the commands about the sign-in status, signing out and the known organisations. Each
 * handler fetches the managed states it needs by type, then works on the settings and the
 * credential store. The organisation comes from a snapshot of the settings, except in org_forget,
 * which takes it as an argument and makes its change inside update_settings.
 */
#include "auth/auth_commands.hpp"

#include "auth/credential_state.hpp"
#include "auth/org_choose.hpp"
#include "auth/orgs.hpp"
#include "auth/sign_in_callback.hpp"
#include "core/app_state.hpp"
#include "core/org_slug.hpp"
#include "core/try.hpp"

namespace brindle {
namespace {

// Whatever is not a KeyCredential is called "quibb", so a third kind of credential would need a
// branch of its own here.
std::string_view credential_kind(const std::optional<Credential>& credential) {
  if (!credential) return "none";
  return std::holds_alternative<KeyCredential>(*credential) ? "key" : "quibb";
}

}  // namespace

CommandResult auth_status(const CommandContext& call) {
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(credentials, call.managed<CredentialState>());
  Settings settings = (*state)->settings_snapshot();
  // No file, or one that does not parse, comes back as an empty optional and shows as "none"; an
  // error from the store or the vault fails the whole command.
  BRINDLE_TRY(credential, load_credential((*credentials)->credentials(), settings.org));
  return Answer{
      {"kind", credential_kind(*credential)},
      {"quibb_available", !settings.quibb_client_id.empty() && is_valid_org_slug(settings.org)},
      {"redirect_uri", sign_in_redirect_uri()},
      {"org", settings.org},
      {"org_name", settings.org_name},
      {"dev_build", false},
      {"dev_sign_in", false},
      {"dev_problem", nullptr},
  };
}

CommandResult auth_sign_out(const CommandContext& call) {
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(credentials, call.managed<CredentialState>());
  // Read once, so the lock and the deletion concern the same organisation even if the settings
  // change meanwhile.
  std::string org = (*state)->settings_snapshot().org;
  // Never between a renewal's last look at the file and its write, so the renewal cannot undo it.
  std::lock_guard writing((*credentials)->credential_locks().file(org));
  // A missing file is no error, so signing out twice answers null both times.
  BRINDLE_TRY(deleted, delete_credential((*credentials)->credentials(), org));
  return Answer(nullptr);
}

CommandResult orgs_list(const CommandContext& call) {
  BRINDLE_TRY(state, call.managed<AppState>());
  Settings settings = (*state)->settings_snapshot();
  return Answer(orgs_entries(settings.known_orgs, settings.org, (*state)->data_folder()));
}

CommandResult org_forget(const CommandContext& call) {
  BRINDLE_TRY(org, call.args().required("org", read_string));
  BRINDLE_TRY(state, call.managed<AppState>());
  BRINDLE_TRY(credentials, call.managed<CredentialState>());
  // Checked against the settings being changed, so a switch to this organisation meanwhile
  // cannot slip between the check and the removal.
  BRINDLE_TRY(
      stored,
      (*state)->update_settings([&](Settings& settings) -> std::expected<void, std::string> {
        auto forgotten = forget_org_credential(*org, settings.org, (*credentials)->credentials());
        if (!forgotten) return std::unexpected(forgotten.error());
        // Reached only when the credential step succeeded, so a failure there leaves the
        // organisation in the list.
        settings.known_orgs.erase(*forgotten);
        return {};
      }));
  return Answer(nullptr);
}

void register_auth_commands(CommandRegistry& commands) {
  commands.add("orgs_list", orgs_list);
  commands.add("org_forget", org_forget);
  commands.add("auth_status", auth_status);
  commands.add("auth_sign_out", auth_sign_out);
  commands.add("org_choose", org_choose);
}

}  // namespace brindle
