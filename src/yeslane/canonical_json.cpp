/*
 * Turns a JSON value into one fixed byte sequence and hashes approval requests through it.
 * write_value and write_object call each other down the tree and append to one shared string; a
 * false from any depth ends the walk, and canonical_json then drops the partial text and gives its
 * refusal. request_content_hash copies the hashed members into a fresh object, adds the protocol
 * version, and passes that through canonical_json, sha256 and hex_lower in turn. Members outside
 * kHashedMembers therefore have no effect on the hash.
 */
#include "yeslane/canonical_json.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace brindle {
namespace {

using nlohmann::json;

constexpr char kHexDigits[] = "0123456789abcdef";

// In the order they are looked up, which names the first one missing.
constexpr std::array<std::string_view, 13> kHashedMembers = {
    "source",  "source_ref", "kind",   "title",   "summary", "detail",    "facts",
    "command", "diff",       "impact", "context", "choices", "expires_at"};

// Bytes from 0x20 up, other than the quote and the backslash, go out as they are, so UTF-8 text,
// "/" and 0x7F stay unescaped. Any change to these choices changes the hash of every request whose
// text it touches.
void write_string(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHexDigits[byte >> 4];
          out += kHexDigits[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Declared ahead because write_object and write_value call each other.
bool write_value(const json& value, std::string& out);

bool write_object(const json& object, std::string& out) {
  std::vector<const std::string*> names;
  names.reserve(object.size());
  for (const auto& [name, member] : object.items()) names.push_back(&name);
  // std::string compares as unsigned bytes, so this is byte order.
  std::ranges::sort(names, [](const auto* a, const auto* b) { return *a < *b; });
  out += '{';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    write_string(*names[i], out);
    out += ':';
    if (!write_value(object.at(*names[i]), out)) return false;
  }
  out += '}';
  return true;
}

bool write_value(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::null:
      out += "null";
      return true;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    // The two integer cases print the same digits for the same number, so 5 has one form whether
    // it is held as signed or unsigned.
    case json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return true;
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return true;
    case json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return true;
    case json::value_t::array:
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        if (!write_value(value[i], out)) return false;
      }
      out += ']';
      return true;
    case json::value_t::object:
      return write_object(value, out);
    default:
      return false;  // a float, or a value no reader gives (binary, discarded)
  }
}

}  // namespace

std::expected<std::string, std::string> canonical_json(const json& value) {
  std::string out;
  if (!write_value(value, out)) return std::unexpected(std::string(kFloatRefusal));
  return out;
}

bool is_hashed_member(std::string_view name) {
  return std::ranges::find(kHashedMembers, name) != kHashedMembers.end();
}

std::expected<std::string, std::string> request_content_hash(const json& request) {
  json hashed = json::object();
  for (std::string_view name : kHashedMembers) {
    // A request that is not an object fails on the first pass, so its refusal names "source".
    auto member = request.is_object() ? request.find(name) : request.end();
    if (!request.is_object() || member == request.end()) {
      return std::unexpected("the request has no " + std::string(name));
    }
    hashed[std::string(name)] = *member;
  }
  // The version is part of the hashed bytes, so the same request gives a different hash under
  // another protocol version.
  hashed["v"] = kYeslaneProtocol;
  auto text = canonical_json(hashed);
  if (!text) return std::unexpected(text.error());
  std::string digest = sha256(*text);
  return hex_lower({reinterpret_cast<const unsigned char*>(digest.data()), digest.size()});
}

// The high half of each byte comes first: 0xAF becomes "af".
std::string hex_lower(std::span<const unsigned char> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

std::string sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int length = 0;
  // Cannot fail for SHA-256 short of memory running out, which ends the process anyway.
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             EVP_sha256(), nullptr);
  return digest;
}

}  // namespace brindle
