#include "brindle/answer_text.hpp"

#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

constexpr std::size_t kClipChars = 300;

}  // namespace

std::string answer_text(std::string_view body) { return valid_utf8(body); }

std::string clip_text(std::string_view text) {
  std::string trimmed = trim(text);
  if (char_count(trimmed) <= kClipChars) return trimmed;
  return cut_to_chars(trimmed, kClipChars) + "\u2026";
}

std::string parser_message(const nlohmann::json::exception& error) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
  // parsing value - invalid literal; last read: 'x'": keep what lies between the tag and the
  // quoted input.
  std::string_view text = error.what();
  if (auto tag_end = text.find("] "); tag_end != std::string_view::npos) text.remove_prefix(tag_end + 2);
  if (auto quoted = text.find("; last read: "); quoted != std::string_view::npos) text = text.substr(0, quoted);
  return std::string(text);
}

std::expected<nlohmann::ordered_json, std::string> parse_answer_json(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(parser_message(error));
  }
}

}  // namespace brindle
