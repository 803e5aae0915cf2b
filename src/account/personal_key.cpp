/*
 * Signs an organisation in with a pasted key, trying the key against the service before anything
 * is stored. The command handler wraps the work in a step and hands it to the shared sign-in
 * runner. That step checks the key's shape, the service address and the credential store, then
 * makes the request with the key as bearer, and stores it only on success. Refusals become a
 * sentence for the person, built by a function the browser sign-in shares.
 */
#include "account/personal_key.hpp"

#include "account/sign_in_check.hpp"
#include "account/sign_in_command.hpp"
#include "core/text_cleanup.hpp"
#include "core/try.hpp"

namespace brindle {
namespace {

constexpr std::size_t kShortestKey = 20;
constexpr std::string_view kSignedOut = " You were signed out.";

std::string without_signed_out(std::string text) {
  // The search resumes where the text was cut, not past it, so copies standing back to back all
  // go.
  for (auto at = text.find(kSignedOut); at != std::string::npos; at = text.find(kSignedOut, at)) {
    text.erase(at, kSignedOut.size());
  }
  return text;
}

// Anything but an object holding a string "detail" gives nothing; a blank string can come back
// empty, which the caller treats as no reason.
std::optional<std::string> reason_of(const std::optional<json>& detail) {
  if (!detail || !detail->is_object()) return std::nullopt;
  auto reason = detail->find("detail");
  if (reason == detail->end() || !reason->is_string()) return std::nullopt;
  return trim(reason->get<std::string>());
}

// The key under trial as the check's bearer, so that nothing is stored before the service
// accepts it. A key is never renewed.
class CandidateKey final : public TokenSource {
 public:
  explicit CandidateKey(std::string key) : key_(std::move(key)) {}
  Task<BearerResult> bearer(const Settings&, bool) const override { co_return "Bearer " + key_; }
  bool renewable(const Settings&) const override { return false; }
  bool signed_in(const Settings&) const override { return true; }

 private:
  std::string key_;
};

}  // namespace

std::optional<std::string> refusal_text(const ApiError& error, std::string_view label) {
  std::string name = trim(label);
  if (name.empty()) name = "This organisation";
  if (error.status != 401 && error.status != 403) return std::nullopt;
  std::string text = "Brindlewick doesn't accept this sign-in for " + name;
  auto reason = reason_of(error.detail);
  if (reason && !reason->empty()) return text + ": " + *reason + std::string(kSignedOut);
  return text + "." + std::string(kSignedOut);
}

Task<std::expected<void, std::string>> use_personal_key(const ServiceAccess& access,
                                                        Settings settings, std::string key) {
  key = trim(key);
  // The length counts the prefix: with the five characters of "vrel_", at least 15 more must
  // follow.
  if (!key.starts_with(kPersonalKeyPrefix) || key.size() < kShortestKey) {
    co_return std::unexpected("that does not look like a personal Brindlewick key (" +
                              std::string(kPersonalKeyPrefix) + "\u2026)");
  }
  if (auto base = api_base_url(settings); !base) co_return std::unexpected(base.error());
  // Copied, like the label below, before the settings are moved into the check.
  const std::string org = settings.org;
  // A store that could not keep the key fails before the key is sent anywhere.
  if (auto ready = credential_store_ready(access.credentials, org); !ready) {
    co_return std::unexpected(ready.error());
  }

  std::string label = is_blank(settings.org_name) ? org : settings.org_name;
  const CandidateKey candidate(key);
  auto checked = co_await check_sign_in(access, std::move(settings), candidate);
  // Named: g++ 12 mishandles aggregates made inside a coroutine call's arguments.
  const Credential accepted = KeyCredential{key};
  if (checked) co_return co_await store_sign_in(access, org, accepted);

  auto text = refusal_text(checked.error(), label);
  // A refusal here leaves the stored sign-in alone, so the sentence about being signed out would
  // be untrue and is cut. Other failures, such as a 500, keep their own message.
  co_return std::unexpected(text ? without_signed_out(*text) : checked.error().message);
}

Task<CommandResult> auth_use_key(CommandContext call) {
  BRINDLE_CO_TRY(key, call.args().required("key", read_string));
  // The key is passed by value, so the coroutine owns its copy and does not lean on this closure.
  SignInStep step = [key = *std::move(key)](const ServiceAccess& access, Settings settings) {
    return use_personal_key(access, std::move(settings), key);
  };
  co_return co_await sign_in_and_wake_desk(std::move(call), std::move(step));
}

}  // namespace brindle
