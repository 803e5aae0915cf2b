#pragma once
// The person's answer to an approval request, checked against the request that was shown and
// signed with the device key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "yeslane/device.hpp"

namespace brindle {

struct Decision {
  std::string choice;
  std::string comment;
  std::string device_id;
  std::string signed_at;  // YYYY-MM-DDTHH:MM:SSZ
  std::string signature;  // 64 bytes in padded standard base64
  bool operator==(const Decision&) const = default;
};

// The five members, in byte order of their names.
nlohmann::json decision_json(const Decision& decision);

// An object whose "id" is the text `id`.
bool has_request_id(const nlohmann::json& request, std::string_view id);

// 36 characters, 8-4-4-4-12, digits and a-f.
bool is_uuid_text(std::string_view text);
// 1 to 32 of a-z, 0-9 and "_", beginning with a letter.
bool is_choice_id(std::string_view text);
// impact.level "critical" or "high", or impact.reversible false.
bool is_high_impact(const nlohmann::json& request);

// "1970-01-01T00:00:00Z" for 0; the year has at least four digits.
std::string format_utc(std::uint64_t unix_seconds);

// The lines "yeslane/v1", request id, content hash, choice id, signed_at, device id, joined by
// line feeds.
std::string signed_message(std::string_view request_id, std::string_view content_hash,
                           std::string_view choice_id, std::string_view signed_at,
                           std::string_view device_id);

// Checks the answer in a fixed order (ids, request, content hash, status, choice named once,
// confirmation, comment length) and signs it; the first check that fails gives its text and nothing
// is signed.
std::expected<Decision, std::string> sign_decision(const nlohmann::json& request,
                                                   std::string_view request_id,
                                                   std::string_view choice_id,
                                                   std::string_view comment,
                                                   std::string_view device_id, bool confirmed,
                                                   EVP_PKEY* signing_key, std::uint64_t now);

}  // namespace brindle
