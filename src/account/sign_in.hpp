#pragma once
// Signing the current organisation in through the identity service: authorization code with
// PKCE in the system browser, back through the loopback listener.

#include <chrono>
#include <expected>
#include <string>

#include "auth/service_access.hpp"
#include "auth/sign_in_callback.hpp"
#include "core/command_registry.hpp"
#include "core/links.hpp"

namespace brindle {

struct SignInLimits {
  std::uint16_t port = kSignInPort;
  std::chrono::steady_clock::duration wait = std::chrono::minutes(5);
};

// `bytes` random bytes in URL-safe base64 without padding.
std::string random_b64url(std::size_t bytes);
// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

// The identity service's authorization address with its seven pairs, or the URL parser's text.
std::expected<std::string, std::string> authorize_address(std::string_view issuer,
                                                          std::string_view client_id,
                                                          std::string_view redirect_uri,
                                                          std::string_view state,
                                                          std::string_view challenge);

// Runs the whole sign-in for the organisation of `settings`; the credential is stored only when
// the service does not refuse it.
Task<std::expected<void, std::string>> sign_in_to_organisation(const ServiceAccess& access,
                                                               Settings settings,
                                                               const LinkOpener& open_browser,
                                                               SignInLimits limits);

Task<CommandResult> auth_sign_in(CommandContext call);

}  // namespace brindle
