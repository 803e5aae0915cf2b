#pragma once
// Signing an organisation in with a personal key of the backlog service, checked with the
// service before it is kept, and the sentence a refused sign-in becomes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/service_access.hpp"
#include "brindle/api_error.hpp"
#include "core/command_registry.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"

namespace brindle {

// Every personal key begins with it.
inline constexpr std::string_view kPersonalKeyPrefix = "vrel_";

// For a 401 or 403: "Brindlewick doesn't accept this sign-in for {label}: {reason} You were
// signed out." with the reason from the answer's "detail" text, or "… for {label}. You were
// signed out." without one. A blank label reads "This organisation". Nothing for other failures.
std::optional<std::string> refusal_text(const ApiError& error, std::string_view label);

// Checks the trimmed key with GET /api/auth/me/, the key itself the check's credential, and
// stores it for settings.org only once the service accepts it; otherwise fails with the sentence
// for the person, what was stored left as it was.
Task<std::expected<void, std::string>> use_personal_key(const ServiceAccess& access,
                                                        Settings settings, std::string key);

// {key}: replies null once the service accepted the key, and wakes the desk loop.
Task<CommandResult> auth_use_key(CommandContext call);

}  // namespace brindle
