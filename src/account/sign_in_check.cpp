#include "account/sign_in_check.hpp"

#include "auth/tokens.hpp"

namespace brindle {

Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings) {
  const CredentialTokens tokens(access);
  const ApiAccess api{access.http, access.pool, tokens};
  co_return co_await api_call(api, std::move(settings), Method::Get, "/api/auth/me/", {},
                              std::nullopt);
}

}  // namespace brindle
