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
// reader's own grammar gives up. Each step takes the place it starts at and gives the place after
// what it read, or nullptr when it gives up: a place kept in a member would be stored and loaded
// again around every byte read, since a char may alias anything. The NUL after the text's last
// byte ends every string, number, word and space, so a step that reads one byte at a time need
// not ask first whether it is at the end.
class PlainScan {
 public:
  explicit PlainScan(const std::string& text)
      : begin_(text.data()), end_(text.data() + text.size()) {}

  bool whole_text() const {
    const char* at = begin_;
    // The reader skips a byte-order mark at the very start.
    if (end_ - at >= 3 && std::string_view(at, 3) == "\xEF\xBB\xBF") at += 3;
    at = value(skip_space(at), 0);
    return at && skip_space(at) == end_;
  }

 private:
  const char* value(const char* at, int depth) const {
    switch (*at) {
      case '{':
        return object(at, depth + 1);
      case '[':
        return array(at, depth + 1);
      case '"':
        return string(at);
      case 't':
        return literal(at, "true");
      case 'f':
        return literal(at, "false");
      case 'n':
        return literal(at, "null");
      default:
        return number(at);
    }
  }

  // A value inside an array or object. A string, the most common, is read without the call that
  // any value may need, which saves and restores what an array or object holds around every one.
  [[gnu::always_inline]] const char* element(const char* at, int depth) const {
    return is(at, '"') ? string(at) : value(at, depth);
  }

  const char* array(const char* at, int depth) const {
    if (depth > kJsonNestingLimit) return nullptr;
    at = skip_space(at + 1);
    if (is(at, ']')) return at + 1;
    for (;;) {
      at = element(at, depth);
      if (!at) return nullptr;
      if (const char* next = past(at, ',')) {
        at = skip_space(next);
        continue;
      }
      return past(at, ']');
    }
  }

  const char* object(const char* at, int depth) const {
    if (depth > kJsonNestingLimit) return nullptr;
    at = skip_space(at + 1);
    if (is(at, '}')) return at + 1;
    for (;;) {
      if (!is(at, '"')) return nullptr;
      at = string(at);
      if (!at || !(at = past(at, ':'))) return nullptr;
      at = element(skip_space(at), depth);
      if (!at) return nullptr;
      if (const char* next = past(at, ',')) {
        at = skip_space(next);
        continue;
      }
      return past(at, '}');
    }
  }

  // Inlined: a service's answer is mostly short strings, and a call for each cost about as much as
  // reading it.
  [[gnu::always_inline]] const char* string(const char* at) const {
    ++at;
    for (;;) {
      at = skip_plain_ascii(at);
      auto byte = static_cast<unsigned char>(*at);
      if (byte == '"') return at + 1;
      if (byte < 0x20) return nullptr;
      if (byte == '\\') {
        at = escape(at);
      } else if (std::size_t length = utf8_length(at); length > 0) {
        at += length;
      } else {
        return nullptr;
      }
      if (!at) return nullptr;
    }
  }

  const char* escape(const char* at) const {
    ++at;
    switch (*at++) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return at;
      case 'u':
        break;
      default:
        return nullptr;
    }
    int unit = hex4(at);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
    at += 4;
    if (unit < 0xD800 || unit > 0xDBFF) return at;
    // A high surrogate must be followed at once by an escaped low one.
    if (end_ - at < 2 || at[0] != '\\' || at[1] != 'u') return nullptr;
    int low = hex4(at + 2);
    return low >= 0xDC00 && low <= 0xDFFF ? at + 6 : nullptr;
  }

  // Skips sixteen bytes at a time while none ends the string, escapes, is a control character or
  // starts a multi-byte sequence: the bulk of a service's texts. Gives the first such byte, or the
  // end.
  const char* skip_plain_ascii(const char* at) const {
    while (end_ - at >= 16) {
      if (std::uint32_t stops = stop_bits(at)) return at + std::countr_zero(stops);
      at += 16;
    }
    while (is_plain_ascii(*at)) ++at;
    return at;
  }

  // One bit for each of the sixteen bytes from `at`, set where the byte would stop the skip: one
  // instruction on x86-64, where a bit per byte is what the vector compare hands over.
  static std::uint32_t stop_bits(const char* at) {
    using Bytes = signed char __attribute__((vector_size(16)));
    Bytes bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    // Read as signed, the bytes from 0x80 up are below 0x20 too.
    Bytes stops = (bytes == '"') | (bytes == '\\') | (bytes < 0x20);
#if defined(__SSE2__)
    using Chars = char __attribute__((vector_size(16)));
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(std::bit_cast<Chars>(stops)));
#else
    std::uint32_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(stops[i] & 1) << i;
    return bits;
#endif
  }

  static bool is_plain_ascii(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  }

  // The four hex digits from `at` as a number, or -1.
  int hex4(const char* at) const {
    if (end_ - at < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = at[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  }

  // Bytes in the well-formed UTF-8 sequence that starts at `from` (no overlong forms, surrogates
  // or code points past U+10FFFF), or 0.
  std::size_t utf8_length(const char* from) const {
    auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(from[i]); };
    auto in = [](unsigned char byte, unsigned char low, unsigned char high) {
      return byte >= low && byte <= high;
    };
    std::ptrdiff_t left = end_ - from;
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

  const char* number(const char* start) const {
    const char* at = start;
    if (is(at, '-')) ++at;
    if (!is_digit(*at)) return nullptr;
    at = is(at, '0') ? at + 1 : skip_digits(at);
    auto whole_digits = at - start;
    if (is(at, '.')) {
      if (!is_digit(*++at)) return nullptr;
      at = skip_digits(at);
    }
    bool exponent = is(at, 'e') || is(at, 'E');
    if (exponent) {
      ++at;
      if (is(at, '+') || is(at, '-')) ++at;
      if (!is_digit(*at)) return nullptr;
      at = skip_digits(at);
    }
    // The reader refuses a number too large for a double; only these can be.
    if (!exponent && whole_digits < 300) return at;
    double parsed;
    return std::from_chars(start, at, parsed).ec == std::errc{} ? at : nullptr;
  }

  const char* literal(const char* at, std::string_view word) const {
    if (std::string_view(at, end_ - at).substr(0, word.size()) != word) return nullptr;
    return at + word.size();
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  const char* skip_digits(const char* at) const {
    while (is_digit(*at)) ++at;
    return at;
  }
  // Inlined: it runs after every token, and a service's answers mostly have no space to skip.
  [[gnu::always_inline]] const char* skip_space(const char* at) const {
    while (static_cast<unsigned char>(*at) <= ' ' &&
           (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r'))
      ++at;
    return at;
  }
  // Never asked for the NUL that ends the text.
  static bool is(const char* at, char c) { return *at == c; }
  // The place after `c` once white space is skipped, or nullptr when another byte comes first.
  // Inlined, and the byte right at `at` tried first: a service's answers mostly have no space.
  [[gnu::always_inline]] const char* past(const char* at, char c) const {
    if (is(at, c)) return at + 1;
    at = skip_space(at);
    return is(at, c) ? at + 1 : nullptr;
  }

  const char* const begin_;
  const char* const end_;
};

}  // namespace

bool is_plain_json(const std::string& text) { return PlainScan(text).whole_text(); }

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
