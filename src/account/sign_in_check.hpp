#pragma once
// Whether the backlog service accepts the sign-in just stored for the organisation of the
// settings: GET /api/auth/me/ with it.

#include "auth/service_access.hpp"
#include "brindle/api_client.hpp"

namespace brindle {

Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings);

}  // namespace brindle
