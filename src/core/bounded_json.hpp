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
// leaving the verdict and its message to the reader.
bool is_plain_json(std::string_view text);

extern template BoundedJson<nlohmann::json> parse_bounded_json(std::string_view,
                                                               nlohmann::json::parser_callback_t);
extern template BoundedJson<nlohmann::ordered_json> parse_bounded_json(
    std::string_view, nlohmann::ordered_json::parser_callback_t);

}  // namespace brindle
