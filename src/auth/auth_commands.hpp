#pragma once
// The sign-in status, signing out, and the organisations known on this computer.

#include "core/dispatcher.hpp"

namespace brindle {

inline constexpr std::string_view kSignInRedirectUri = "http://127.0.0.1:47613/callback";

CommandResult auth_status(const CommandContext& call);
CommandResult auth_sign_out(const CommandContext& call);
CommandResult orgs_list(const CommandContext& call);
CommandResult org_forget(const CommandContext& call);

}  // namespace brindle
