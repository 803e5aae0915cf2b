/*
 * Supplies the Authorization value for service requests and renews a Quibb sign-in whose token is
 * nearly due. bearer_token returns a key or a fresh token straight from the store; otherwise renew
 * waits for the organisation's renewal lock, reads the file again, sends the refresh token with
 * token_request and stores the answer through swap_credential. yeslane_token builds on
 * bearer_token, while CredentialTokens answers from the store without renewing. What another
 * writer puts in the credential file during a renewal wins over the renewed token.
 */
#include "auth/tokens.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "core/answer_text.hpp"
#include "core/bounded_json.hpp"
#include "core/http_fetch.hpp"
#include "core/org_slug.hpp"
#include "core/strict_json.hpp"
#include "net/secure_address.hpp"
#include "net/status_line.hpp"

namespace brindle {
namespace {

constexpr std::uint64_t kDefaultLifetimeSeconds = 3600;
constexpr std::string_view kNotSignedIn = "not signed in";
constexpr std::string_view kSignInExpired =
    "not signed in: the Quibb sign-in for this organisation expired";

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

// The comparison is strict: a token that runs out exactly at the margin is already due.
bool is_fresh(const QuibbCredential& credential, std::uint64_t now) {
  return credential.expires_at > now + kRenewalMarginSeconds;
}

// Whatever the file holds now, as an Authorization value, without renewing it.
BearerResult bearer_of(const std::optional<Credential>& credential) {
  if (!credential) return std::unexpected(std::string(kNotSignedIn));
  if (const auto* key = std::get_if<KeyCredential>(&*credential)) return bearer(key->key);
  return bearer(std::get<QuibbCredential>(*credential).access_token);
}

// Ends the sign-in `renewed`; the result is the expiry message, or what a concurrent writer
// left in its place.
BearerResult drop_sign_in(const ServiceAccess& access, const std::string& org,
                          const QuibbCredential& renewed, std::string_view reason = {}) {
  // `renewed` must be the credential as it was read from the file: the swap compares it whole and
  // removes nothing if it differs.
  auto swapped = swap_credential(access.credentials, access.locks, org, renewed, std::nullopt);
  if (!swapped) return std::unexpected(swapped.error());
  if (!swapped->replaced) return bearer_of(swapped->now);
  if (!reason.empty())
    std::fprintf(stderr, "dropping the %s sign-in: %s\n", org.c_str(), std::string(reason).c_str());
  return std::unexpected(std::string(kSignInExpired));
}

// The status is empty when the service did not answer with an error status, as with a lost
// connection or an unreadable reply. An empty optional equals neither number, so such a failure
// leaves the sign-in in place.
bool is_refusal(const TokenError& error) { return error.status == 400 || error.status == 401; }

Task<BearerResult> renew(const ServiceAccess& access, const Settings& settings,
                         const QuibbCredential& seen) {
  const std::string& org = settings.org;
  // Held until the coroutine ends, so two callers do not send the same refresh token. The file is
  // read after the wait because the caller before may have replaced what `seen` shows.
  auto turn = co_await access.locks.renewal(org).lock();
  auto loaded = load_credential(access.credentials, org);
  if (!loaded) co_return std::unexpected(loaded.error());
  const auto* current = *loaded ? std::get_if<QuibbCredential>(&**loaded) : nullptr;
  if (!current) co_return bearer_of(*loaded);
  // Renewed (or signed in anew) while this one waited for its turn.
  if (*current != seen && is_fresh(*current, access.now())) co_return bearer(current->access_token);
  // A forced renewal gets here even with a fresh token, as long as the file holds what the caller
  // saw. `from` is what the file must still hold when the result is stored.
  QuibbCredential from = *current;

  if (!from.refresh_token) co_return drop_sign_in(access, org, from);
  const FormPair form[] = {
      {"grant_type", "refresh_token"},
      {"refresh_token", *from.refresh_token},
      {"client_id", settings.quibb_client_id},
  };
  auto answer = co_await token_request(access, settings, form);
  // 400 and 401 are taken to mean that the refresh token is no longer accepted, which ends the
  // sign-in; a 503 or a lost connection falls to the next branch and keeps it for a later try.
  if (!answer && is_refusal(answer.error())) {
    co_return drop_sign_in(access, org, from, answer.error().message);
  }
  if (!answer) {
    co_return std::unexpected("could not renew the Quibb sign-in (" + answer.error().message +
                              "); try again in a moment");
  }
  Credential next = credential_from_token(*answer, from.refresh_token, access.now());
  // The file lock was free during the request, so a sign-out or a new sign-in may have come
  // between. The swap then stores nothing and `now` is what that writer left; otherwise it is
  // `next`.
  auto swapped = swap_credential(access.credentials, access.locks, org, from, next);
  if (!swapped) co_return std::unexpected(swapped.error());
  co_return bearer_of(swapped->now);
}

}  // namespace

std::expected<TokenResponse, std::string> read_token_response(std::string_view text) {
  std::set<std::string> keys;
  std::optional<std::string> doubled;
  // The JSON object keeps one value per key, so repeats show only while parsing. Depth 1 is the
  // top object: {"a":1,"a":2} sets doubled to "a", while a repeat inside a nested object passes.
  json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !keys.insert(parsed.get<std::string>()).second && !doubled) {
      doubled = parsed.get<std::string>();
    }
    return true;
  };
  auto parsed = parse_bounded_json<json>(text, note_keys);
  if (!parsed) return std::unexpected(parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct TokenResponse"));
  if (doubled) return std::unexpected(duplicate_field(*doubled));

  auto access_token = value.find("access_token");
  if (access_token == value.end()) return std::unexpected(missing_field("access_token"));
  auto token = read_string(*access_token);
  if (!token) return std::unexpected(token.error());
  TokenResponse response{*token};
  if (auto refresh = value.find("refresh_token"); refresh != value.end()) {
    auto read = read_optional(*refresh, read_string);
    if (!read) return std::unexpected(read.error());
    response.refresh_token = *read;
  }
  if (auto expires = value.find("expires_in"); expires != value.end()) {
    auto read = read_optional(*expires, read_u64);
    if (!read) return std::unexpected(read.error());
    response.expires_in = *read;
  }
  return response;
}

// A configured issuer is used as it stands and needs no organisation; the organisation is checked
// only when its name becomes part of the host.
std::expected<std::string, std::string> issuer_base_url(const Settings& settings) {
  if (!settings.quibb_issuer.empty()) return settings.quibb_issuer;
  auto org = require_org(settings.org);
  if (!org) return std::unexpected(org.error());
  return "https://" + *org + "." + settings.quibb_domain + "/oauth";
}

Task<TokenResult> token_request(const ServiceAccess& access, const Settings& settings,
                                std::span<const FormPair> form) {
  auto issuer = issuer_base_url(settings);
  if (!issuer) co_return std::unexpected(TokenError{std::nullopt, issuer.error()});
  std::string url = *issuer + "/token/";
  // Checked before the form is encoded or sent, because a configured issuer need not be https.
  if (!may_carry_credentials(url)) {
    co_return std::unexpected(TokenError{
        std::nullopt, "Quibb token request failed: " + std::string(kCredentialsNeedHttps)});
  }
  HttpRequest request{
      .method = "POST",
      .url = url,
      // An empty Accept keeps the client from adding one of its own.
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", ""}},
      .body = form_encode(form),
      // The form holds a refresh token, or a code and its verifier.
      .stay_on_host = true,
  };
  auto answer = with_lost_body_empty(co_await fetch(access.http, access.pool, std::move(request)));
  if (!answer) {
    co_return std::unexpected(
        TokenError{std::nullopt, "Quibb token request failed: " + answer.error().message});
  }
  std::string text = answer_text(answer->body);
  if (answer->status < 200 || answer->status > 299) {
    co_return std::unexpected(
        TokenError{static_cast<std::uint16_t>(answer->status), "Quibb refused the token request (" +
                                                                   status_line(answer->status) +
                                                                   "): " + clip_text(text)});
  }
  auto response = read_token_response(text);
  if (!response)
    co_return std::unexpected(
        TokenError{std::nullopt, "Quibb token response unreadable: " + response.error()});
  co_return *response;
}

QuibbCredential credential_from_token(const TokenResponse& response,
                                      std::optional<std::string> fallback, std::uint64_t now) {
  // A lifetime past the end of time ends there rather than wrapping round to the past.
  std::uint64_t lifetime = std::min(response.expires_in.value_or(kDefaultLifetimeSeconds),
                                    std::numeric_limits<std::uint64_t>::max() - now);
  // The old refresh token stays in use when the answer brings no new one. With now = 1000 and no
  // expires_in the credential expires at 4600; with now 10 below the maximum, a lifetime of 3600
  // is cut to 10.
  if (response.refresh_token) fallback = response.refresh_token;
  return {response.access_token, std::move(fallback), now + lifetime};
}

Task<BearerResult> bearer_token(const ServiceAccess& access, const Settings& settings, bool force) {
  auto loaded = load_credential(access.credentials, settings.org);
  if (!loaded) co_return std::unexpected(loaded.error());
  const auto* quibb = *loaded ? std::get_if<QuibbCredential>(&**loaded) : nullptr;
  // A key, or no credential at all, goes to bearer_of whatever `force` says; only a Quibb sign-in
  // can be renewed.
  if (!quibb || (!force && is_fresh(*quibb, access.now()))) co_return bearer_of(*loaded);
  co_return co_await renew(access, settings, *quibb);
}

Task<BearerResult> yeslane_token(const ServiceAccess& access, const Settings& settings,
                                 bool force) {
  auto loaded = load_credential(access.credentials, settings.org);
  if (!loaded) co_return std::unexpected(loaded.error());
  if (!*loaded) co_return std::unexpected(std::string(kNotSignedIn));
  if (std::holds_alternative<KeyCredential>(**loaded)) {
    co_return std::unexpected(
        std::string("approvals need your organization's Quibb sign-in; a personal Brindlewick key "
                    "cannot approve. Sign out and sign in with Quibb."));
  }
  auto authorization = co_await bearer_token(access, settings, force);
  if (!authorization) co_return authorization;
  // Takes off the 7 characters that bearer() put in front: "Bearer abc" gives "abc".
  co_return authorization->substr(std::string_view("Bearer ").size());
}

std::optional<std::string> CredentialTokens::bearer_at_hand(const Settings& settings) const {
  // This neither renews nor reads the file, so none can also mean that the credential is not in
  // memory or that its token is due.
  auto kept = kept_credential(access_.credentials, settings.org);
  if (!kept) return std::nullopt;
  const auto* quibb = std::get_if<QuibbCredential>(&*kept);
  if (quibb && !is_fresh(*quibb, access_.now())) return std::nullopt;
  // kept holds a credential here, so bearer_of cannot return its error.
  return *bearer_of(kept);
}

bool CredentialTokens::renewable(const Settings& settings) const {
  auto stored = load_credential(access_.credentials, settings.org);
  // Goes by the kind alone: an expired Quibb sign-in counts, and a store that cannot be used gives
  // false.
  return stored && *stored && std::holds_alternative<QuibbCredential>(**stored);
}

bool CredentialTokens::signed_in(const Settings& settings) const {
  auto stored = load_credential(access_.credentials, settings.org);
  // A key counts as well; a store that cannot be used looks the same as signed out.
  return stored && stored->has_value();
}

}  // namespace brindle
