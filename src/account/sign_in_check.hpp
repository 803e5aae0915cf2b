#pragma once
// Whether the backlog service accepts a sign-in for the organisation of the settings: GET
// /api/auth/me/ with it; and keeping a sign-in once it is accepted.

#include <expected>
#include <string>

#include "auth/credential.hpp"
#include "auth/service_access.hpp"
#include "brindle/api_client.hpp"

namespace brindle {

// The check with the sign-in stored for the organisation.
Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings);
// The check with the bearer that `tokens` gives, whatever is stored.
Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings,
                              const TokenSource& tokens);

// Stores the new sign-in while no renewal of the organisation can come between.
Task<std::expected<void, std::string>> store_sign_in(const ServiceAccess& access,
                                                     const std::string& org,
                                                     const Credential& credential);

}  // namespace brindle
