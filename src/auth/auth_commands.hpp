#pragma once
// Signing in with a personal key, the sign-in status, signing out, and the organisations
// known on this computer.

#include "core/dispatcher.hpp"

namespace brindle {

// {key}: replies null once the service accepted the key, and wakes the desk loop.
Task<CommandResult> auth_use_key(CommandContext call);
CommandResult auth_status(const CommandContext& call);
CommandResult auth_sign_out(const CommandContext& call);
CommandResult orgs_list(const CommandContext& call);
CommandResult org_forget(const CommandContext& call);

}  // namespace brindle
