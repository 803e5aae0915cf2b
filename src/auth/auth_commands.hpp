#pragma once
// The sign-in status, signing out, and the organisations known on this computer.

#include "core/command_registry.hpp"

namespace brindle {

CommandResult auth_status(const CommandContext& call);
CommandResult auth_sign_out(const CommandContext& call);
CommandResult orgs_list(const CommandContext& call);
CommandResult org_forget(const CommandContext& call);

// The commands above and org_choose.
void register_auth_commands(CommandRegistry& commands);

}  // namespace brindle
