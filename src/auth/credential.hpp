#pragma once
// The sign-in of one organisation and its JSON form inside the encrypted credential file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindle {

// A personal key of the backlog service, as the person gave it, trimmed.
struct KeyCredential {
  std::string key;
  bool operator==(const KeyCredential&) const = default;
};

// An organisation sign-in through the identity service.
struct QuibbCredential {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds at which the access token stops working
  bool operator==(const QuibbCredential&) const = default;
};

using Credential = std::variant<KeyCredential, QuibbCredential>;

// Compact JSON, "kind" first: {"kind":"key","key":…} or
// {"kind":"quibb","access_token":…,"refresh_token":…|null,"expires_at":…}.
std::string credential_json(const Credential& credential);

// The credential a document holds; none for anything unreadable: another or no "kind", a
// missing or mistyped field, a key given twice, or more than white space after the document.
// Keys it does not know are ignored.
std::optional<Credential> parse_credential(std::string_view text);

}  // namespace brindle
