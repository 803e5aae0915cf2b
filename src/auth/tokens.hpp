#pragma once
// The identity service's token endpoint, and the bearer token of every service request: a
// personal key as it is, an organisation access token renewed first when it is due.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "auth/credential.hpp"
#include "auth/service_access.hpp"
#include "core/runtime.hpp"
#include "core/settings.hpp"
#include "core/token_source.hpp"
#include "net/form_encoding.hpp"

namespace brindle {

// The token endpoint's answer; keys it does not list are ignored.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;  // seconds
  bool operator==(const TokenResponse&) const = default;
};

struct TokenError {
  std::optional<std::uint16_t> status;  // only when the service answered outside 2xx
  std::string message;
  bool operator==(const TokenError&) const = default;
};

using TokenResult = std::expected<TokenResponse, TokenError>;

// A renewal is due when 60 seconds or less remain.
inline constexpr std::uint64_t kRenewalMarginSeconds = 60;

// One JSON object with access_token (text), refresh_token and expires_in (text and whole
// seconds, missing or null for none); a key given twice, a missing or mistyped member or more
// than white space after the object makes it unreadable, with the reader's message.
std::expected<TokenResponse, std::string> read_token_response(std::string_view text);

// quibb_issuer as stored when set; else "https://{org}.{quibb_domain}/oauth"; else
// "choose your organisation first".
std::expected<std::string, std::string> issuer_base_url(const Settings& settings);

// POSTs the form to the issuer's "/token/" and reads the answer.
Task<TokenResult> token_request(const ServiceAccess& access, const Settings& settings,
                                std::span<const FormPair> form);

// The stored form of a token answer: the answer's refresh token, else `fallback`; expiring
// expires_in seconds (an hour when not given) after `now`.
QuibbCredential credential_from_token(const TokenResponse& response,
                                      std::optional<std::string> fallback, std::uint64_t now);

// The Authorization value for settings.org. With `force`, an organisation sign-in is renewed
// even when it is not due. Renewals of one organisation take turns; each looks at the file
// again when its turn comes, and writes only while the file still holds what it renewed.
Task<BearerResult> bearer_token(const ServiceAccess& access, const Settings& settings, bool force);

// The bearer tokens of the credential files, for the calls that ask a TokenSource. The access
// refers to states that live as long as this source.
class CredentialTokens final : public TokenSource {
 public:
  explicit CredentialTokens(ServiceAccess access) : access_(std::move(access)) {}
  Task<BearerResult> bearer(const Settings& settings, bool force) const override {
    return bearer_token(access_, settings, force);
  }
  std::optional<std::string> bearer_at_hand(const Settings& settings) const override;
  bool renewable(const Settings& settings) const override;
  bool signed_in(const Settings& settings) const override;

 private:
  ServiceAccess access_;
};

// The bare access token of an organisation sign-in, for the approvals service.
Task<BearerResult> yeslane_token(const ServiceAccess& access, const Settings& settings, bool force);

}  // namespace brindle
