/*
 * Tries a sign-in with one authenticated request, using either the stored credential or a bearer
 * source the caller supplies, and saves accepted credentials under the organisation's locks.
 */
#include "account/sign_in_check.hpp"

#include <mutex>

#include "auth/tokens.hpp"

namespace brindle {

Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings) {
  const CredentialTokens tokens(access);
  // Awaited here, not returned as a task, because the request refers to the local token source
  // until it ends.
  co_return co_await check_sign_in(access, std::move(settings), tokens);
}

Task<ApiResult> check_sign_in(const ServiceAccess& access, Settings settings,
                              const TokenSource& tokens) {
  const ApiAccess api{access.http, access.pool, tokens};
  co_return co_await api_call(api, std::move(settings), Method::Get, "/api/auth/me/", {},
                              std::nullopt);
}

Task<std::expected<void, std::string>> store_sign_in(const ServiceAccess& access,
                                                     const std::string& org,
                                                     const Credential& credential) {
  auto turn = co_await access.locks.renewal(org).lock();
  // Taken after the last suspension, so this blocking mutex is not held across an await.
  std::lock_guard writing(access.locks.file(org));
  co_return save_credential(access.credentials, org, credential);
}

}  // namespace brindle
