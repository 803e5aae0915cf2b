#pragma once
// Texts made of a service's answer: the body as text, the part of it a message may quote,
// and its JSON reading with a parser message that does not repeat the answer.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// The body as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD. A valid body is kept as
// it came, so a body handed over is not copied.
std::string answer_text(std::string body);

// White space trimmed at both ends, then at most 300 characters; a longer text becomes its
// first 300 characters followed by "…".
std::string clip_text(std::string_view text);

// The one JSON value of the text, members in the order the text gives them, nested no deeper
// than outside JSON may be; or the parser's message.
std::expected<nlohmann::ordered_json, std::string> parse_answer_json(std::string_view text);
// Whether parse_answer_json would read the text, with its message when not; reads no value.
std::expected<void, std::string> check_answer_json(std::string_view text);

}  // namespace brindle
