#pragma once
// Reading JSON that comes from outside the process. Nesting is bounded: copying, comparing and
// writing a value recurse once per level, so a deep enough text would exhaust the stack long
// after it was read. A failure tells where the text went wrong but not what it held, which may
// be a secret.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// Arrays and objects inside one another that a text may hold; a deeper one is unreadable.
inline constexpr int kJsonNestingLimit = 128;

template <class Json>
using BoundedJson = std::expected<Json, std::string>;

// The one JSON value of the text, or the parser's message. `observe` sees the parser's events
// as nlohmann's parser callback would, up to the point where the text proves too deep.
template <class Json>
BoundedJson<Json> parse_bounded_json(std::string_view text,
                                     typename Json::parser_callback_t observe = nullptr);

// Whether parse_bounded_json would read the text, with the same message when it would not; reads
// no value, so a text that passes can be handed on as it is.
std::expected<void, std::string> check_bounded_json(std::string_view text);

// A quick pass for the common case: true only when the text is valid UTF-8 and parse_bounded_json
// would read it. False whenever it is unsure (any fault, a number that may not fit a double),
// leaving the verdict and its message to the reader. A std::string, for the NUL past its end.
bool is_plain_json(const std::string& text);

// A reader's event handler that takes every event and looks at none; a handler derives from it
// and declares only the events it looks at.
struct PassingJsonEvents {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool key(string_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_object() { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }
};

extern template BoundedJson<nlohmann::json> parse_bounded_json(std::string_view,
                                                               nlohmann::json::parser_callback_t);
extern template BoundedJson<nlohmann::ordered_json> parse_bounded_json(
    std::string_view, nlohmann::ordered_json::parser_callback_t);

}  // namespace brindle
