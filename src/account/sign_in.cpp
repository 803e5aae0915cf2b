#include "account/sign_in.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/url/parse.hpp>

#include <array>
#include <vector>

#include "account/personal_key.hpp"
#include "account/sign_in_check.hpp"
#include "account/sign_in_command.hpp"
#include "auth/tokens.hpp"
#include "core/text_cleanup.hpp"
#include "net/form_encoding.hpp"
#include "net/secure_address.hpp"

namespace brindle {
namespace {

constexpr std::string_view kScope = "openid profile email quibb_memberships quibb_permissions";
constexpr std::size_t kVerifierBytes = 32;
constexpr std::size_t kStateBytes = 16;

std::string b64url(const unsigned char* data, std::size_t size) {
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(written));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Ends the refused sign-in, as stored or as the check's renewal left it; a personal key saved
// or a sign-out made meanwhile stays. An organisation sign-in in the file is taken for this one
// or its renewal: a renewal may rotate the refresh token, so nothing tells them apart. (A second
// sign-in to the same organisation, begun after this one's browser came back, would go too.)
Task<std::expected<void, std::string>> remove_refused_sign_in(const ServiceAccess& access,
                                                              const std::string& org) {
  auto turn = co_await access.locks.renewal(org).lock();
  auto current = load_credential(access.credentials, org);
  if (!current) co_return std::unexpected(current.error());
  if (*current && std::holds_alternative<QuibbCredential>(**current)) {
    auto removed = swap_credential(access.credentials, access.locks, org, *current, std::nullopt);
    if (!removed) co_return std::unexpected(removed.error());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

std::string random_b64url(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1)
    std::abort();  // no secure randomness: nothing is safe
  return b64url(random.data(), random.size());
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return b64url(digest.data(), digest.size());
}

std::expected<std::string, std::string> authorize_address(std::string_view issuer,
                                                          std::string_view client_id,
                                                          std::string_view redirect_uri,
                                                          std::string_view state,
                                                          std::string_view challenge) {
  std::string address = std::string(issuer) + "/authorize/";
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::unexpected(parsed.error().message());
  const FormPair pairs[] = {
      {"response_type", "code"},
      {"client_id", std::string(client_id)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(kScope)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  };
  return address + (parsed->has_query() ? "&" : "?") + form_encode(pairs);
}

Task<std::expected<void, std::string>> sign_in_to_organisation(const ServiceAccess& access,
                                                               Settings settings,
                                                               const LinkOpener& open_browser,
                                                               SignInLimits limits) {
  using Result = std::expected<void, std::string>;
  if (settings.quibb_client_id.empty()) {
    co_return std::unexpected(
        "Quibb sign-in needs a registered client id (Settings). Use a personal key until then.");
  }
  auto bound = SignInListener::bind(co_await asio::this_coro::executor, limits.port);
  if (!bound) co_return std::unexpected(bound.error());
  std::optional<SignInListener> listener(std::move(*bound));

  const std::string verifier = random_b64url(kVerifierBytes);
  const std::string state = random_b64url(kStateBytes);
  const std::string redirect_uri = sign_in_redirect_uri(limits.port);
  auto issuer = issuer_base_url(settings);
  if (!issuer) co_return std::unexpected(issuer.error());
  // The code comes back to this computer, but the browser must not send the person's sign-in
  // to the identity service in the clear.
  if (!may_carry_credentials(*issuer))
    co_return std::unexpected(std::string(kCredentialsNeedHttps));
  auto address = authorize_address(*issuer, settings.quibb_client_id, redirect_uri, state,
                                   pkce_challenge(verifier));
  if (!address) co_return std::unexpected(address.error());
  if (auto opened = open_browser(*address); !opened)
    co_return std::unexpected("cannot open the browser: " + opened.error());

  auto code = co_await listener->wait_for_code(state, limits.wait);
  listener.reset();  // the port is free again as soon as the browser has come back
  if (!code) co_return std::unexpected(code.error());
  const FormPair exchange[] = {
      {"grant_type", "authorization_code"}, {"code", *code},
      {"redirect_uri", redirect_uri},       {"client_id", settings.quibb_client_id},
      {"code_verifier", verifier},
  };
  auto tokens = co_await token_request(access, settings, exchange);
  if (!tokens) co_return std::unexpected(tokens.error().message);
  const std::string org = settings.org;
  const Credential credential = credential_from_token(*tokens, std::nullopt, access.now());
  auto stored = co_await store_sign_in(access, org, credential);
  if (!stored) co_return std::unexpected(stored.error());

  std::string label = is_blank(settings.org_name) ? org : settings.org_name;
  auto checked = co_await check_sign_in(access, std::move(settings));
  if (checked) co_return Result{};
  auto refusal = refusal_text(checked.error(), label);
  if (!refusal) co_return Result{};  // not a refusal, a network failure say: the sign-in stands
  if (auto removed = co_await remove_refused_sign_in(access, org); !removed)
    co_return std::unexpected(removed.error());
  co_return std::unexpected(*refusal);
}

Task<CommandResult> auth_sign_in(CommandContext call) {
  SignInStep step = [open_browser = call.services().open_url](const ServiceAccess& access,
                                                              Settings settings) {
    SignInLimits
        limits;  // named: g++ 12 mishandles aggregates made inside a coroutine call's arguments
    return sign_in_to_organisation(access, std::move(settings), open_browser, limits);
  };
  co_return co_await sign_in_and_wake_desk(std::move(call), std::move(step));
}

}  // namespace brindle
