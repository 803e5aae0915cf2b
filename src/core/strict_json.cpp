/*
 * Turns JSON text into typed values and words the refusals. Parsing runs with a callback that
 * watches each object's keys, because the parsed value keeps just one entry per key and can no
 * longer show a repeat. The value and the list of repeats come back together, and the caller
 * decides whether a repeat matters. The readers then check one value at a time and convert nothing
 * between JSON types, so the string "7" is never read as a number.
 */
#include "core/strict_json.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "core/bounded_json.hpp"

namespace brindle {
namespace {

// Escapes the text as JSON does. The replace handler puts U+FFFD for invalid UTF-8, where the
// default handler would throw.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Compares in 64 bits before narrowing. For u32, 4294967296 is above the maximum 4294967295 and -1
// is below zero, so both are invalid values; 30.5 matches neither branch and is an invalid type.
template <class Integer>
JsonRead<Integer> read_integer(const json& value, std::string_view type) {
  using limits = std::numeric_limits<Integer>;
  // Must come first: is_number_integer also holds for unsigned numbers, and those above the int64
  // maximum would not survive the signed read.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(limits::max()))
      return std::unexpected(invalid_value(value, type));
    return static_cast<Integer>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    bool below = limits::is_signed ? number < static_cast<std::int64_t>(limits::min()) : number < 0;
    // Without the test for a positive number, -1 would turn into the largest uint64 and count as
    // above the limit.
    bool above = number > 0 &&
                 static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(limits::max());
    if (below || above) return std::unexpected(invalid_value(value, type));
    return static_cast<Integer>(number);
  }
  return std::unexpected(invalid_type(value, type));
}

// Follows the parser's events to know where each object sits and which of its keys stood twice.
class RepeatedKeyFinder {
 public:
  // For {"a":[1,2],"a":3} the second key event finds "a" already in the top object's set, so the
  // result lists "a" under the pointer "".
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    using enum json::parse_event_t;
    switch (event) {
      case object_start:
      case array_start:
        // The pointer is worked out while the parent is still on top of the stack.
        open_.push_back({child_pointer(), event == array_start});
        break;
      case key: {
        Container& object = open_.back();
        object.key = parsed.get<std::string>();
        if (!object.keys.insert(object.key).second) {
          auto& repeated = repeated_[object.pointer.to_string()];
          // A key that stands three times is still listed once.
          if (std::ranges::find(repeated, object.key) == repeated.end())
            repeated.push_back(object.key);
        }
        break;
      }
      case object_end:
      case array_end:
        open_.pop_back();
        // After the pop the parent is on top, so its index moves past the container that has just
        // closed.
        element_done();
        break;
      case value:
        element_done();
        break;
    }
    // True keeps the element; false would make the parser drop it.
    return true;
  }

  // Empties the finder, so take the result once, after the parse has ended.
  std::map<std::string, std::vector<std::string>> take_repeated() { return std::move(repeated_); }

 private:
  struct Container {
    json::json_pointer pointer;
    bool is_array;
    std::set<std::string> keys = {};
    // The key read last, which names the place of the value that follows it.
    std::string key = {};
    std::size_t index = 0;
  };

  // Place of the value about to be read: in an array at "/18" whose index is 1, this gives
  // "/18/1".
  json::json_pointer child_pointer() const {
    if (open_.empty()) return json::json_pointer();
    const Container& parent = open_.back();
    return parent.is_array ? parent.pointer / parent.index : parent.pointer / parent.key;
  }

  // Objects need no counting, since their next key event sets the place.
  void element_done() {
    if (!open_.empty() && open_.back().is_array) ++open_.back().index;
  }

  std::vector<Container> open_;
  std::map<std::string, std::vector<std::string>> repeated_;
};

}  // namespace

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::null:
    case json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

JsonRead<std::uint64_t> read_u64(const json& value) {
  return read_integer<std::uint64_t>(value, "u64");
}
JsonRead<std::uint32_t> read_u32(const json& value) {
  return read_integer<std::uint32_t>(value, "u32");
}
JsonRead<std::int64_t> read_i64(const json& value) {
  return read_integer<std::int64_t>(value, "i64");
}

JsonRead<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

JsonRead<std::string> read_string(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

JsonRead<StrictJson> parse_strict_json(std::string_view text) {
  // The parser would skip a byte-order mark and stop at a NUL byte as if the text ended there.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected("a byte-order mark precedes the JSON value");
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected("the text holds a NUL byte");

  RepeatedKeyFinder finder;
  // Passed by reference because a copied callback would collect the repeats in the copy and leave
  // this finder empty.
  auto value = parse_bounded_json<json>(text, std::ref(finder));
  if (!value) return std::unexpected(std::move(value).error());
  return StrictJson{*std::move(value), finder.take_repeated()};
}

}  // namespace brindle
