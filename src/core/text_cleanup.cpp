/*
 * Works on UTF-8 text byte by byte, with one strict decoder beneath the trimming, white-space and
 * validity checks. Malformed bytes never count as white space and never stop a scan with an error:
 * they are kept, stepped over or replaced, depending on the function. Counting and cutting skip
 * the decoder and look only for bytes that start a character, so they expect valid text.
 */
#include "core/text_cleanup.hpp"

#include <algorithm>
#include <optional>

namespace brindle {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// U+200B, the zero width space, is not in this set, so trimming leaves it in place.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes one well-formed UTF-8 sequence at the start of `text`; nothing for a malformed one.
std::optional<Decoded> decode_first(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length;
  char32_t code_point;
  // The least value that needs this many bytes. Anything smaller is an overlong form, such as C0
  // 80 for zero, and is refused.
  char32_t smallest;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) return std::nullopt;
    // Each continuation byte adds six bits: C2 A0 starts as 0x02, becomes 0x80 after the shift,
    // then 0xA0.
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < smallest || surrogate || code_point > 0x10FFFF) return std::nullopt;
  return Decoded{code_point, length};
}

// Length in bytes of the white space that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
  auto decoded = decode_first(text);
  return decoded && is_white_space(decoded->code_point) ? decoded->length : 0;
}

// Length in bytes of the white space that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
  std::size_t start = text.size();
  // Steps back over continuation bytes to the last lead byte, at most four bytes, the longest
  // sequence.
  while (start > 0 && text.size() - start < 4) {
    --start;
    if (!is_continuation(static_cast<unsigned char>(text[start]))) break;
  }
  std::size_t length = leading_space(text.substr(start));
  // The space must reach the very end: in 20 80 the blank is one byte long but a stray byte
  // follows, so the answer is 0.
  return start + length == text.size() ? length : 0;
}

}  // namespace

std::string trim(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return std::string(text);
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    // Bytes of multi-byte characters lie outside A to Z, so they pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

// Counts the bytes that are not continuations, so C3 A9 is one character.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return !is_continuation(static_cast<unsigned char>(c));
  }));
}

std::string cut_to_chars(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(text[i]))) continue;
    // Cuts where the next character starts, so none is split: "aéb" with limit 2 stops at byte 3
    // and gives "aé".
    if (seen == limit) return std::string(text.substr(0, i));
    ++seen;
  }
  return std::string(text);
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_first(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    auto decoded = decode_first(text);
    // A malformed sequence is passed one byte at a time, so a truncated E2 82 becomes two U+FFFD.
    std::size_t length = decoded ? decoded->length : 1;
    valid.append(decoded ? text.substr(0, length) : "\uFFFD");
    text.remove_prefix(length);
  }
  return valid;
}

bool is_blank(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  return text.empty();
}

bool contains_white_space(std::string_view text) {
  while (!text.empty()) {
    auto decoded = decode_first(text);
    if (decoded && is_white_space(decoded->code_point)) return true;
    // Stepping one byte past a malformed one lets white space after it still be found.
    text.remove_prefix(decoded ? decoded->length : 1);
  }
  return false;
}

bool begins_with_white_space(std::string_view text) { return leading_space(text) > 0; }

}  // namespace brindle
