#pragma once
// Strict reading of JSON into typed values, with the messages of a strict typed reader
// ("invalid type: string \"7\", expected u64"). Shared by the settings reader and the command
// argument reader so both tell a wrong value the same way.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

using json = nlohmann::json;

template <class T>
using JsonRead = std::expected<T, std::string>;

// What a value is, as the messages tell it: "null", "boolean `true`", "integer `-1`",
// "floating point `30.5`", "string \"7\"", "sequence", "map".
std::string describe_json(const json& value);

std::string invalid_type(const json& found, std::string_view expected);
std::string invalid_value(const json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// Integers must be whole numbers in the type's range: a fraction or any other JSON type is an
// invalid type, an integer out of range an invalid value.
JsonRead<std::uint64_t> read_u64(const json& value);
JsonRead<std::uint32_t> read_u32(const json& value);
JsonRead<std::int64_t> read_i64(const json& value);
JsonRead<bool> read_bool(const json& value);
JsonRead<std::string> read_string(const json& value);

template <class Reader>
using ReadValue = typename std::invoke_result_t<Reader, const json&>::value_type;

// Null reads as absent; anything else must satisfy `read`.
template <class Reader>
JsonRead<std::optional<ReadValue<Reader>>> read_optional(const json& value, Reader read) {
  if (value.is_null()) return std::optional<ReadValue<Reader>>{};
  auto read_value = read(value);
  if (!read_value) return std::unexpected(std::move(read_value).error());
  return std::optional<ReadValue<Reader>>{*std::move(read_value)};
}

// A JSON array whose every element satisfies `read`.
template <class Reader>
JsonRead<std::vector<ReadValue<Reader>>> read_list(const json& value, Reader read) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<ReadValue<Reader>> list;
  list.reserve(value.size());
  for (const json& element : value) {
    auto read_element = read(element);
    if (!read_element) return std::unexpected(std::move(read_element).error());
    list.push_back(*std::move(read_element));
  }
  return list;
}

// A JSON object whose every value satisfies `read`, as a map ordered by the keys' bytes.
template <class Reader>
JsonRead<std::map<std::string, ReadValue<Reader>>> read_map(const json& value, Reader read) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, ReadValue<Reader>> map;
  for (const auto& [key, entry] : value.items()) {
    auto read_entry = read(entry);
    if (!read_entry) return std::unexpected(std::move(read_entry).error());
    map.emplace(key, *std::move(read_entry));
  }
  return map;
}

// A text that holds exactly one JSON value: no byte-order mark, valid UTF-8, nothing after the
// value but white space, nested no deeper than outside JSON may be (else the parser's message). A
// key repeated in an object keeps its last value; every object in which that happened is listed by
// its JSON pointer ("" for the top, "/ticket_work", "/18") with the keys that stood twice, in the
// order they did, so a reader can refuse it where keys must be unique.
struct StrictJson {
  json value;
  std::map<std::string, std::vector<std::string>> repeated_keys;
};

JsonRead<StrictJson> parse_strict_json(std::string_view text);

}  // namespace brindle
