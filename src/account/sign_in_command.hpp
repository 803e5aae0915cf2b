#pragma once
// What the sign-in commands share: the organisation of the current settings is signed in, and
// once it is, the desk loop wakes so that the desk is announced at once.

#include <expected>
#include <functional>
#include <string>

#include "auth/service_access.hpp"
#include "core/command_registry.hpp"

namespace brindle {

// Signs the organisation of the settings in, or fails with the sentence for the person.
using SignInStep =
    std::function<Task<std::expected<void, std::string>>(const ServiceAccess&, Settings)>;

// Runs `step` on a copy of the current settings. Replies null and wakes the desk loop when it
// succeeds; otherwise fails with its message and leaves the desk loop alone.
Task<CommandResult> sign_in_and_wake_desk(CommandContext call, SignInStep step);

}  // namespace brindle
