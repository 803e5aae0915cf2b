/*
 * Plays the authorization code flow with PKCE and the refresh flow, without a user or a login
 * page. The authorization step records a code with the client, redirect address and challenge it
 * was asked for; the token step takes that record back and compares it with what the caller now
 * sends. Both kinds of grant end in the same place, which replaces the current token pair. The
 * codes, tokens and counters are shared between connections and guarded by one mutex, which the
 * private helpers expect to be held already.
 */
#include "fakes/token_endpoint.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/form_encoding.hpp"

namespace brindle::fakes {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first match wins; a missing name reads as an empty string, the same as an empty value.
std::string value_of(const Pairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return {};
}

// BASE64URL(SHA-256(verifier)) without padding.
std::string s256(const std::string& verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  // Room for the padded text and the terminating NUL that EVP_EncodeBlock writes: 32 bytes give 4
  // * 11 = 44 characters, so 45 in all. Dropping the one '=' leaves 43.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text;
  int size = EVP_EncodeBlock(text.data(), digest.data(), SHA256_DIGEST_LENGTH);
  std::string encoded(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(size));
  std::erase(encoded, '=');
  for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return encoded;
}

FakeResponse invalid_grant() { return FakeResponse::json(400, R"({"error":"invalid_grant"})"); }

}  // namespace

FakeResponse FakeTokenEndpoint::authorize(const RecordedRequest& request) {
  const Pairs query = request.query_form();
  const std::string redirect_uri = value_of(query, "redirect_uri");
  std::vector<FormPair> back;
  {
    std::lock_guard lock(mutex_);
    if (!declined.empty()) {
      back.emplace_back("error", declined);
    } else if (value_of(query, "response_type") == "code" &&
               value_of(query, "code_challenge_method") == "S256") {
      std::string code = "code-" + std::to_string(++codes_issued_);
      codes_[code] = {value_of(query, "client_id"), redirect_uri,
                      value_of(query, "code_challenge")};
      back.emplace_back("code", code);
    } else {
      back.emplace_back("error", "invalid_request");
    }
  }
  // The state goes back with errors as well, so the client can match either outcome to its
  // request.
  back.emplace_back("state", value_of(query, "state"));
  return {302, {{"Location", redirect_uri + "?" + form_encode(back)}}, ""};
}

// Call with mutex_ held. The grant is copied out because erasing it invalidates the iterator, and
// it is erased before the comparison, so a wrong verifier uses up the code too.
bool FakeTokenEndpoint::redeem(const std::string& code, const std::string& client_id,
                               const std::string& redirect_uri, const std::string& code_verifier) {
  auto grant = codes_.find(code);
  if (grant == codes_.end()) return false;
  CodeGrant issued = grant->second;
  codes_.erase(grant);  // a code is good for one try
  return issued.client_id == client_id && issued.redirect_uri == redirect_uri &&
         issued.code_challenge == s256(code_verifier);
}

// Call with mutex_ held. One counter numbers both tokens, so the first grant gives access-1 and
// refresh-1. The previous refresh token stops working here, even when the grant came from a code.
FakeResponse FakeTokenEndpoint::new_tokens() {
  ++grants_;
  access_token_ = "access-" + std::to_string(grants_);
  refresh_token_ = "refresh-" + std::to_string(grants_);
  nlohmann::json body = {
      {"access_token", access_token_}, {"refresh_token", refresh_token_}, {"expires_in", 3600}};
  return FakeResponse::json(200, body.dump());
}

FakeResponse FakeTokenEndpoint::answer(const RecordedRequest& request) {
  const Pairs form = request.form();
  const std::string grant_type = value_of(form, "grant_type");
  // Sleeps before taking the lock, so that slow grants overlap instead of queueing. If two
  // requests carry the same refresh token, the first to lock rotates it and the second is refused.
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex_);
  // Without the check for empty, a request that lacks a refresh token would match an endpoint that
  // has not handed one out.
  if (grant_type == "refresh_token" && !refresh_token_.empty() &&
      value_of(form, "refresh_token") == refresh_token_) {
    return new_tokens();
  }
  if (grant_type == "authorization_code" &&
      redeem(value_of(form, "code"), value_of(form, "client_id"), value_of(form, "redirect_uri"),
             value_of(form, "code_verifier"))) {
    return new_tokens();
  }
  return invalid_grant();
}

int FakeTokenEndpoint::grants() const {
  std::lock_guard lock(mutex_);
  return grants_;
}

std::string FakeTokenEndpoint::refresh_token() const {
  std::lock_guard lock(mutex_);
  return refresh_token_;
}

std::string FakeTokenEndpoint::access_token() const {
  std::lock_guard lock(mutex_);
  return access_token_;
}

}  // namespace brindle::fakes
