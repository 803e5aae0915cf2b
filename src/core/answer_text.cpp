/*
 * Makes a service's answer usable as text, as a short quote and as JSON, leaving the JSON limits
 * to the bounded parser.
 */
#include "core/answer_text.hpp"

#include "core/bounded_json.hpp"
#include "core/text_cleanup.hpp"

namespace brindle {
namespace {

constexpr std::size_t kClipChars = 300;

}  // namespace

std::string answer_text(std::string body) {
  if (is_valid_utf8(body)) return body;
  return valid_utf8(body);
}

std::string clip_text(std::string_view text) {
  std::string trimmed = trim(text);
  if (char_count(trimmed) <= kClipChars) return trimmed;
  // The ellipsis is added after the cut, so a clipped text has 301 characters; one of exactly 300
  // stays whole.
  return cut_to_chars(trimmed, kClipChars) + "\u2026";
}

std::expected<nlohmann::ordered_json, std::string> parse_answer_json(std::string_view text) {
  return parse_bounded_json<nlohmann::ordered_json>(text);
}

std::expected<void, std::string> check_answer_json(std::string_view text) {
  return check_bounded_json(text);
}

}  // namespace brindle
