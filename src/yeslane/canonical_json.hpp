#pragma once
// The one written form of a JSON value that the approvals service and this app both hash, and
// the content hash of an approval request built on it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// The protocol version that the hashed object and the signed message both name.
inline constexpr std::string_view kYeslaneProtocol = "yeslane/v1";

// canonical_json's refusal of a number that is not a 64-bit integer.
inline constexpr std::string_view kFloatRefusal = "a float in a request; the protocol forbids them";
// The same refusal when every such number is an integer too wide for 64 bits, which the JSON
// reader can hold only as a float.
inline constexpr std::string_view kWideIntegerRefusal =
    "an integer wider than 64 bits in a request; the protocol forbids them";

// No white space, members in byte order of their names, integers only, the short escapes; or
// kFloatRefusal.
std::expected<std::string, std::string> canonical_json(const nlohmann::json& value);

// Whether the content hash covers this member of a request.
bool is_hashed_member(std::string_view name);

// SHA-256 over the canonical form of the thirteen hashed members and "v", in lower-case hex; or
// "the request has no <member>" for the first one missing, or the float text.
std::expected<std::string, std::string> request_content_hash(const nlohmann::json& request);

// Two lower-case hex digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// The 32 bytes of the SHA-256 digest.
std::string sha256(std::string_view bytes);

}  // namespace brindle
