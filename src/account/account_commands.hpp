#pragma once
// The sign-in commands, which check a new sign-in with the backlog service before it stands.

#include "core/command_registry.hpp"

namespace brindle {

// auth_sign_in and auth_use_key.
void register_account_commands(CommandRegistry& commands);

}  // namespace brindle
