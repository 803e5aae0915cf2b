#include "core/bounded_json.hpp"

#include <optional>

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

// Follows the parser's events and keeps only the depth: the rest of the text is still checked
// after it proves too deep, as when a value is read.
class DepthChecker {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool key(string_t&) { return true; }
  bool start_object(std::size_t) { return open_level(); }
  bool start_array(std::size_t) { return open_level(); }
  bool end_object() { return close_level(); }
  bool end_array() { return close_level(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
    message_ = parser_message(error);
    return false;
  }

  std::expected<void, std::string> verdict() const {
    if (message_) return std::unexpected(*message_);
    if (too_deep_) return std::unexpected(too_deep_message());
    return {};
  }

 private:
  bool open_level() {
    if (open_ >= kJsonNestingLimit) too_deep_ = true;
    ++open_;
    return true;
  }
  bool close_level() {
    --open_;
    return true;
  }

  int open_ = 0;
  bool too_deep_ = false;
  std::optional<std::string> message_;
};

}  // namespace

std::expected<void, std::string> check_bounded_json(std::string_view text) {
  DepthChecker checker;
  json::sax_parse(text, &checker);
  return checker.verdict();
}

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
