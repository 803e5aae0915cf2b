#pragma once
// The identity service's authorization page and token endpoint. The page hands out one-time
// codes for PKCE (S256) and sends the browser back to the redirect address; the token endpoint
// takes those codes (grant authorization_code, checked against the client, the redirect
// address and the verifier) and refresh tokens that rotate: each grant hands out a new access
// token and a new refresh token, and a code or refresh token that was used once (or never
// handed out) is refused with 400 invalid_grant.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "fakes/http_server.hpp"

namespace brindle::fakes {

class FakeTokenEndpoint {
 public:
  explicit FakeTokenEndpoint(std::string refresh_token = "")
      : refresh_token_(std::move(refresh_token)) {}

  // The handler of POST {issuer}/token/; safe to call from several connections at once.
  FakeResponse answer(const RecordedRequest& request);
  FakeHttpServer::Handler handler() {
    return [this](const RecordedRequest& request) { return answer(request); };
  }

  // The handler of GET {issuer}/authorize/: a redirect to the request's redirect_uri with a new
  // code and the request's state, or with error=`declined` and the state when that is set.
  FakeResponse authorize(const RecordedRequest& request);
  FakeHttpServer::Handler authorize_handler() {
    return [this](const RecordedRequest& request) { return authorize(request); };
  }

  int grants() const;                 // grants answered with new tokens
  std::string refresh_token() const;  // the one refresh token it accepts now
  std::string access_token() const;   // the access token it handed out last, "" before any

  std::chrono::milliseconds delay{0};  // how long each grant takes
  std::string declined;                // the error the authorization page answers with, when set

 private:
  struct CodeGrant {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
  };
  bool redeem(const std::string& code, const std::string& client_id,
              const std::string& redirect_uri, const std::string& code_verifier);
  FakeResponse new_tokens();

  mutable std::mutex mutex_;
  std::string refresh_token_;
  std::string access_token_;
  std::map<std::string, CodeGrant> codes_;  // handed out and not yet used
  int grants_ = 0;
  int codes_issued_ = 0;
};

}  // namespace brindle::fakes
