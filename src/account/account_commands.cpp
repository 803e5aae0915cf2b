/*
 * Binds the two sign-in command names to their handlers in the caller's registry.
 */
#include "account/account_commands.hpp"

#include "account/personal_key.hpp"
#include "account/sign_in.hpp"

namespace brindle {

void register_account_commands(CommandRegistry& commands) {
  commands.add("auth_sign_in", auth_sign_in);
  commands.add("auth_use_key", auth_use_key);
}

}  // namespace brindle
