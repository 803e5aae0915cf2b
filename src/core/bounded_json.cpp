#include "core/bounded_json.hpp"

namespace brindle {
namespace {

using nlohmann::json;

std::string too_deep_message() {
  return "the value nests more than " + std::to_string(kJsonNestingLimit) +
         " arrays and objects inside one another";
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing
// value - invalid literal; last read: 'x'": keeps what lies between the tag and the quoted input.
std::string parser_message(const json::exception& error) {
  std::string_view text = error.what();
  if (auto tag_end = text.find("] "); tag_end != std::string_view::npos)
    text.remove_prefix(tag_end + 2);
  if (auto quoted = text.find("; last read: "); quoted != std::string_view::npos)
    text = text.substr(0, quoted);
  return std::string(text);
}

bool opens_level(json::parse_event_t event) {
  return event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
}

}  // namespace

template <class Json>
BoundedJson<Json> parse_bounded_json(std::string_view text,
                                     typename Json::parser_callback_t observe) {
  // The parser itself keeps its levels on the heap; refusing to keep anything past the limit
  // means no deeper value is ever built, while the rest of the text is still checked.
  bool too_deep = false;
  typename Json::parser_callback_t bounded = [&](int depth, json::parse_event_t event,
                                                 Json& parsed) {
    if (too_deep) return false;
    if (opens_level(event) && depth >= kJsonNestingLimit) {
      too_deep = true;
      return false;
    }
    return !observe || observe(depth, event, parsed);
  };
  try {
    Json value = Json::parse(text, bounded);
    if (too_deep) return std::unexpected(too_deep_message());
    return value;
  } catch (const json::exception& error) {
    return std::unexpected(parser_message(error));
  }
}

template BoundedJson<nlohmann::json> parse_bounded_json(std::string_view,
                                                        nlohmann::json::parser_callback_t);
template BoundedJson<nlohmann::ordered_json> parse_bounded_json(
    std::string_view, nlohmann::ordered_json::parser_callback_t);

}  // namespace brindle
