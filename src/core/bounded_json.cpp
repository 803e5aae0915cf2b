#include "core/bounded_json.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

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
  // "[json.exception.out_of_range.406] number overflow parsing '1e400'" quotes the number.
  if (auto quoted = text.find(" parsing '"); quoted != std::string_view::npos)
    text = text.substr(0, quoted);
  return std::string(text);
}

bool opens_level(json::parse_event_t event) {
  return event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
}

// Follows the parser's events and keeps only the depth: the rest of the text is still checked
// after it proves too deep, as when a value is read.
class DepthChecker : public PassingJsonEvents {
 public:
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

// Reads one JSON value byte by byte, building nothing. Every branch that is not plainly the
// reader's own grammar gives up.
class PlainScan {
 public:
  explicit PlainScan(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool whole_text() {
    // The reader skips a byte-order mark at the very start.
    if (end_ - at_ >= 3 && std::string_view(at_, 3) == "\xEF\xBB\xBF") at_ += 3;
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == end_;
  }

 private:
  bool value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool array(int depth) {
    if (depth > kJsonNestingLimit) return false;
    ++at_;
    skip_space();
    if (take(']')) return true;
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  bool object(int depth) {
    if (depth > kJsonNestingLimit) return false;
    ++at_;
    skip_space();
    if (take('}')) return true;
    for (;;) {
      if (at_ == end_ || *at_ != '"' || !string()) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!value(depth)) return false;
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  bool string() {
    ++at_;
    while (at_ != end_) {
      skip_plain_ascii();
      if (at_ == end_) break;
      auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte < 0x20) return false;
      if (byte == '\\') {
        if (!escape()) return false;
      } else if (byte < 0x80) {
        ++at_;
      } else if (std::size_t length = utf8_length(); length > 0) {
        at_ += length;
      } else {
        return false;
      }
    }
    return false;
  }

  bool escape() {
    ++at_;
    if (at_ == end_) return false;
    switch (*at_++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    int unit = hex4();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    // A high surrogate must be followed at once by an escaped low one.
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
    at_ += 2;
    int low = hex4();
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // Skips sixteen bytes at a time while none ends the string, escapes, is a control character or
  // starts a multi-byte sequence: the bulk of a service's texts.
  void skip_plain_ascii() {
    using Bytes = signed char __attribute__((vector_size(16)));
    while (end_ - at_ >= 16) {
      Bytes bytes;
      std::memcpy(&bytes, at_, sizeof bytes);
      // Read as signed, the bytes from 0x80 up are below 0x20 too.
      Bytes stops = (bytes == '"') | (bytes == '\\') | (bytes < 0x20);
      std::uint64_t halves[2];
      std::memcpy(halves, &stops, sizeof halves);
      if (halves[0] != 0) {
        at_ += first_marked_byte(halves[0]);
        return;
      }
      if (halves[1] != 0) {
        at_ += 8 + first_marked_byte(halves[1]);
        return;
      }
      at_ += 16;
    }
  }

  // The index of the first byte of the eight that is all ones.
  static int first_marked_byte(std::uint64_t marks) {
    if constexpr (std::endian::native == std::endian::big) return std::countl_zero(marks) / 8;
    return std::countr_zero(marks) / 8;
  }

  int hex4() {
    if (end_ - at_ < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *at_++;
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Bytes in the well-formed UTF-8 sequence that starts here (no overlong forms, surrogates or
  // code points past U+10FFFF), or 0.
  std::size_t utf8_length() const {
    auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(at_[i]); };
    auto in = [](unsigned char byte, unsigned char low, unsigned char high) {
      return byte >= low && byte <= high;
    };
    std::ptrdiff_t left = end_ - at_;
    unsigned char lead = at(0);
    if (in(lead, 0xC2, 0xDF)) return left >= 2 && in(at(1), 0x80, 0xBF) ? 2 : 0;
    if (in(lead, 0xE0, 0xEF)) {
      unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
      unsigned char high = lead == 0xED ? 0x9F : 0xBF;
      return left >= 3 && in(at(1), low, high) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(lead, 0xF0, 0xF4)) {
      unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
      unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
      return left >= 4 && in(at(1), low, high) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF)
                 ? 4
                 : 0;
    }
    return 0;
  }

  bool number() {
    const char* start = at_;
    take('-');
    if (at_ == end_ || !is_digit(*at_)) return false;
    if (!take('0')) skip_digits();
    auto whole_digits = at_ - start;
    if (take('.')) {
      if (at_ == end_ || !is_digit(*at_)) return false;
      skip_digits();
    }
    bool exponent = take('e') || take('E');
    if (exponent) {
      if (!take('+')) take('-');
      if (at_ == end_ || !is_digit(*at_)) return false;
      skip_digits();
    }
    // The reader refuses a number too large for a double; only these can be.
    if (!exponent && whole_digits < 300) return true;
    double parsed;
    return std::from_chars(start, at_, parsed).ec == std::errc{};
  }

  bool literal(std::string_view word) {
    if (std::string_view(at_, end_ - at_).substr(0, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  void skip_digits() {
    while (at_ != end_ && is_digit(*at_)) ++at_;
  }
  // Inlined: it runs after every token, and a service's answers mostly have no space to skip.
  [[gnu::always_inline]] void skip_space() {
    while (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ' &&
           (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
      ++at_;
  }
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  const char* at_;
  const char* end_;
};

}  // namespace

bool is_plain_json(std::string_view text) { return PlainScan(text).whole_text(); }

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
