/*
 * Turns a credential into JSON text and back. Writing picks the form by the variant's alternative;
 * reading parses the text, looks at "kind" and takes the fields of that kind, and a mismatch gives
 * an empty optional, not an exception. The field names on both sides must agree, or saved sign-ins
 * can no longer be read.
 */
#include "auth/credential.hpp"

#include <set>

#include <nlohmann/json.hpp>

namespace brindle {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses the text; none when it is not one JSON object with each top-level key once.
std::optional<json> parse_object_without_doubled_keys(std::string_view text) {
  // The parser itself accepts a repeated key silently, so the callback notes keys as they pass.
  // Top-level keys arrive at depth 1 and nested ones deeper: {"a":1,"a":2} is refused,
  // {"a":{"b":1,"b":2}} is not.
  std::set<std::string> keys;
  bool doubled = false;
  json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !keys.insert(parsed.get<std::string>()).second) {
      doubled = true;
    }
    // True keeps the value just parsed; false would drop it from the document.
    return true;
  };
  json document = json::parse(text, note_keys, /*allow_exceptions=*/false);
  if (doubled || document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

// The result points into `object` and must not outlive it. A missing key and a value that is not a
// string both give null.
const std::string* text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<Credential> read_quibb(const json& object) {
  const auto* access = text_member(object, "access_token");
  auto expires = object.find("expires_at");
  // 1700000000 passes as unsigned; -1, 1.5 and "1700000000" in quotes do not.
  if (!access || expires == object.end() || !expires->is_number_unsigned()) return std::nullopt;
  QuibbCredential credential{*access, std::nullopt, expires->get<std::uint64_t>()};
  // Missing and null both mean no refresh token, but another type, such as 5, makes the whole
  // credential unreadable.
  auto refresh = object.find("refresh_token");
  if (refresh != object.end() && !refresh->is_null()) {
    if (!refresh->is_string()) return std::nullopt;
    credential.refresh_token = refresh->get<std::string>();
  }
  return credential;
}

}  // namespace

std::string credential_json(const Credential& credential) {
  // ordered_json keeps the order of insertion; plain json would sort "access_token" ahead of
  // "kind".
  ordered_json object;
  if (const auto* key = std::get_if<KeyCredential>(&credential)) {
    object["kind"] = "key";
    object["key"] = key->key;
  } else {
    const auto& quibb = std::get<QuibbCredential>(credential);
    object["kind"] = "quibb";
    object["access_token"] = quibb.access_token;
    object["refresh_token"] =
        quibb.refresh_token ? ordered_json(*quibb.refresh_token) : ordered_json();
    object["expires_at"] = quibb.expires_at;
  }
  // Every text here came out of a JSON document, so it is valid UTF-8 and nothing is replaced;
  // the handler only keeps dump() from throwing.
  return object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::optional<Credential> parse_credential(std::string_view text) {
  auto object = parse_object_without_doubled_keys(text);
  if (!object) return std::nullopt;
  const auto* kind = text_member(*object, "kind");
  if (!kind) return std::nullopt;
  if (*kind == "key") {
    const auto* key = text_member(*object, "key");
    if (!key) return std::nullopt;
    return KeyCredential{*key};
  }
  if (*kind == "quibb") return read_quibb(*object);
  return std::nullopt;
}

}  // namespace brindle
