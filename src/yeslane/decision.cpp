/*
 * Checks a person's answer against the request it belongs to and signs it. sign_decision runs the
 * other functions in order: the id checks, the request's own hash recomputed, its status, the
 * chosen entry, the confirmation rule and the comment length. Only then does it take the time,
 * build the text with signed_message and call ed25519_sign. Nothing here keeps state between
 * calls; each refusal is returned as text for the caller.
 */
#include "yeslane/decision.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/base64.hpp"
#include "core/text_cleanup.hpp"
#include "yeslane/canonical_json.hpp"

namespace brindle {
namespace {

using nlohmann::json;

// The refusal text in sign_decision spells this number out, so the two must change together.
constexpr std::size_t kLongestComment = 2000;
constexpr std::size_t kLongestChoiceId = 32;

// A member of another type counts as missing and gives the fallback, so callers need no type check
// of their own.
std::string text_or(const json& object, const char* name, std::string_view fallback) {
  auto found = object.find(name);
  if (found != object.end() && found->is_string()) return found->get<std::string>();
  return std::string(fallback);
}

// The request's choices whose id is `choice_id`; more than one leaves the answer ambiguous.
std::vector<const json*> choices_named(const json& request, std::string_view choice_id) {
  // The pointers point into `request`, which must outlive them and stay unchanged.
  std::vector<const json*> named;
  auto choices = request.find("choices");
  if (choices == request.end() || !choices->is_array()) return named;
  for (const json& choice : *choices) {
    if (!choice.is_object()) continue;
    auto id = choice.find("id");
    if (id != choice.end() && id->is_string() && id->get_ref<const std::string&>() == choice_id) {
      named.push_back(&choice);
    }
  }
  return named;
}

// Upper-case hex is refused, so an id has a single spelling and can be compared as plain text.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // Moves day zero to 1 March of year 0. Years then run from March, which puts the leap day last
  // and leaves the month lengths before it regular.
  days += 719468;
  // An era is 400 years, or 146097 days. The division rounds toward zero, so the shifted day count
  // must not be negative; format_utc passes a quotient of unsigned seconds, which keeps to that.
  const std::int64_t era = days / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. For day 0 of 1970 the shifted count is 719468, giving era 4, day
  // of era 135080, year of era 369 and day of year 306; this line then gives 10, the next gives
  // day 1, and the month becomes 10 - 9 = 1.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February belong to the March-based year before, so they get one more: 369 + 1600 +
  // 1 = 1970.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {year, month, day};
}

}  // namespace

json decision_json(const Decision& decision) {
  return {{"choice", decision.choice},
          {"comment", decision.comment},
          {"device_id", decision.device_id},
          {"signed_at", decision.signed_at},
          {"signature", decision.signature}};
}

bool has_request_id(const json& request, std::string_view id) {
  if (!request.is_object()) return false;
  auto found = request.find("id");
  return found != request.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

bool is_choice_id(std::string_view text) {
  if (text.empty() || text.size() > kLongestChoiceId || !is_lower_letter(text.front())) {
    return false;
  }
  return std::ranges::all_of(
      text, [](char c) { return is_lower_letter(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// Either sign is enough: a level of "low" with reversible false is still high impact. A missing or
// wrongly typed member counts as no sign.
bool is_high_impact(const json& request) {
  if (!request.is_object()) return false;
  auto impact = request.find("impact");
  if (impact == request.end() || !impact->is_object()) return false;
  auto level = impact->find("level");
  if (level != impact->end() && level->is_string() && (*level == "critical" || *level == "high")) {
    return true;
  }
  auto reversible = impact->find("reversible");
  return reversible != impact->end() && reversible->is_boolean() && !reversible->get<bool>();
}

// 90061 seconds is day 1 and 3661 seconds into it, so the text is 1970-01-02T01:01:01Z. The buffer
// has room even for the twelve-digit year of the largest input.
std::string format_utc(std::uint64_t unix_seconds) {
  auto date = civil_from_days(static_cast<std::int64_t>(unix_seconds / 86400));
  std::uint64_t second_of_day = unix_seconds % 86400;
  char text[64];
  std::snprintf(
      text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(date.year),
      date.month, date.day, static_cast<unsigned>(second_of_day / 3600),
      static_cast<unsigned>(second_of_day / 60 % 60), static_cast<unsigned>(second_of_day % 60));
  return text;
}

// There is no line feed at the end. The line feed separates the fields, so none may contain one;
// sign_decision keeps to this, since it checks the three ids, makes the time itself and has
// matched the hash to computed hex.
std::string signed_message(std::string_view request_id, std::string_view content_hash,
                           std::string_view choice_id, std::string_view signed_at,
                           std::string_view device_id) {
  std::string message(kYeslaneProtocol);
  for (std::string_view line : {request_id, content_hash, choice_id, signed_at, device_id}) {
    message += '\n';
    message += line;
  }
  return message;
}

std::expected<Decision, std::string> sign_decision(const json& request, std::string_view request_id,
                                                   std::string_view choice_id,
                                                   std::string_view comment,
                                                   std::string_view device_id, bool confirmed,
                                                   EVP_PKEY* signing_key, std::uint64_t now) {
  if (!is_uuid_text(request_id) || !is_uuid_text(device_id) || !is_choice_id(choice_id)) {
    return std::unexpected("bad request, device or choice id");
  }
  if (!has_request_id(request, request_id)) {
    return std::unexpected("open the request before answering it");
  }
  std::string shown_hash = text_or(request, "content_hash", "");
  // Recomputed from the members at hand, so a change to any hashed member since the hash was made
  // stops the signing. This covers "impact" and "choices", which the confirmation rule below
  // reads.
  auto computed_hash = request_content_hash(request);
  if (!computed_hash) return std::unexpected(computed_hash.error());
  if (*computed_hash != shown_hash) {
    return std::unexpected("the request changed while you were looking at it; nothing was signed");
  }
  // The status is not among the hashed members, so it needs this check of its own. A request
  // without a status counts as answered and is refused.
  if (std::string status = text_or(request, "status", "answered"); status != "pending") {
    return std::unexpected("the request is already " + status + "; nothing was signed");
  }
  auto named = choices_named(request, choice_id);
  if (named.empty()) return std::unexpected("that is not one of the request's choices");
  if (named.size() > 1) {
    return std::unexpected("the request names the choice " + std::string(choice_id) + " twice");
  }
  const json* choice = named.front();
  auto effect = choice->find("effect");
  // Only a choice whose effect is "approve" can ask for the confirming click; one with another
  // effect or none goes on without it.
  bool approves = effect != choice->end() && effect->is_string() && *effect == "approve";
  if (approves && is_high_impact(request) && !confirmed) {
    return std::unexpected("approving this needs the second, confirming click; nothing was signed");
  }
  if (char_count(comment) > kLongestComment) {
    return std::unexpected("a comment is at most 2000 characters");
  }
  // Made once and used twice: the signed text and the returned Decision must carry the same time,
  // or the message could not be rebuilt to verify the signature.
  std::string signed_at = format_utc(now);
  auto signature = ed25519_sign(
      signing_key, signed_message(request_id, shown_hash, choice_id, signed_at, device_id));
  if (!signature) return std::unexpected(signature.error());
  return Decision{std::string(choice_id), std::string(comment), std::string(device_id),
                  std::move(signed_at), base64_encode(*signature)};
}

}  // namespace brindle
