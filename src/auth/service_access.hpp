#pragma once
// What a request to the backlog or identity service needs beside the settings: the shared
// HTTP client and the pool its exchanges run on, the credential files and their locks, and
// the clock that says when a token is due.

#include <cstdint>
#include <functional>

#include "auth/credential_files.hpp"
#include "auth/credential_locks.hpp"
#include "auth/credential_state.hpp"
#include "core/app_state.hpp"
#include "core/unix_time.hpp"
#include "net/http_client.hpp"

namespace brindle {

struct ServiceAccess {
  const HttpClient& http;
  asio::thread_pool& pool;
  CredentialStore credentials;
  CredentialLocks& locks;
  std::function<std::uint64_t()> now = unix_now;
};

inline ServiceAccess service_access(const AppState& state, const CredentialState& credentials,
                                    asio::thread_pool& pool) {
  return {state.http(), pool, credentials.credentials(), credentials.credential_locks()};
}

}  // namespace brindle
