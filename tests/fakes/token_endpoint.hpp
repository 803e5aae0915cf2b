#pragma once
// The identity service's token endpoint for refresh grants, with refresh tokens that rotate:
// each grant hands out a new access token and a new refresh token, and a refresh token that
// was used once (or never handed out) is refused with 400 invalid_grant.

#include <chrono>
#include <mutex>
#include <string>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

class FakeTokenEndpoint {
 public:
  explicit FakeTokenEndpoint(std::string refresh_token) : refresh_token_(std::move(refresh_token)) {}

  // The handler of POST {issuer}/token/; safe to call from several connections at once.
  FakeResponse answer(const RecordedRequest& request);
  FakeHttpServer::Handler handler() {
    return [this](const RecordedRequest& request) { return answer(request); };
  }

  int grants() const;                 // refresh grants answered with new tokens
  std::string refresh_token() const;  // the one refresh token it accepts now
  std::string access_token() const;   // the access token it handed out last, "" before any

  std::chrono::milliseconds delay{0};  // how long each grant takes

 private:
  mutable std::mutex mutex_;
  std::string refresh_token_;
  std::string access_token_;
  int grants_ = 0;
};

}  // namespace brindle::fakes
