/*
 * Counts characters and trims white space in UTF-8 by working on its byte sequences. Trimming
 * measures the sequence at one end, decodes it and drops it while it spells white space, first at
 * the front and then at the back. Bytes that do not decode stop the trim and stay in the text.
 */
#include "brindle/unicode_text.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace brindle {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code points with the White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// How many bytes the sequence that `lead` begins claims; 1 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) {
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// The code point that `sequence` spells whole, or none for anything but one well-formed one.
std::optional<char32_t> decode(std::string_view sequence) {
  if (sequence.empty()) return std::nullopt;
  auto lead = static_cast<unsigned char>(sequence[0]);
  std::size_t length = sequence_length(lead);
  // A sequence cut short fails the length comparison, and a stray continuation byte fails the
  // second test.
  if (length != sequence.size() || (length == 1 && lead >= 0x80)) return std::nullopt;
  // Indexed by sequence length, which is 1 to 4, so entry 0 is not used. Each mask keeps the lead
  // byte's payload bits.
  constexpr std::array<unsigned char, 5> lead_bits{0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = lead & lead_bits[length];
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(sequence[i]);
    if (!is_continuation(byte)) return std::nullopt;
    // Each further byte adds six bits. E2 80 89 starts as 2, becomes 0x80, then 0x2009, which is
    // white space.
    c = (c << 6) | (byte & 0x3F);
  }
  return c;
}

std::size_t first_sequence_length(std::string_view text) {
  // The text must not be empty. The minimum keeps a sequence cut off at the end of the text within
  // bounds.
  return std::min(sequence_length(static_cast<unsigned char>(text[0])), text.size());
}

std::size_t last_sequence_length(std::string_view text) {
  std::size_t n = 1;
  // Steps back over continuation bytes to the lead byte, at most four bytes in all: for a text
  // ending in E2 80 89 it stops at 3.
  while (n < text.size() && n < 4 &&
         is_continuation(static_cast<unsigned char>(text[text.size() - n])))
    ++n;
  return n;
}

bool spells_white_space(std::string_view sequence) {
  auto c = decode(sequence);
  return c && is_white_space(*c);
}

}  // namespace

std::size_t char_count(std::string_view utf8) {
  // Each code point has exactly one byte that is not a continuation, so C3 A9 counts as one
  // character.
  return static_cast<std::size_t>(std::ranges::count_if(
      utf8, [](char byte) { return !is_continuation(static_cast<unsigned char>(byte)); }));
}

std::string_view trim_unicode_space(std::string_view utf8) {
  while (!utf8.empty()) {
    std::size_t n = first_sequence_length(utf8);
    if (!spells_white_space(utf8.substr(0, n))) break;
    utf8.remove_prefix(n);
  }
  while (!utf8.empty()) {
    std::size_t n = last_sequence_length(utf8);
    if (!spells_white_space(utf8.substr(utf8.size() - n))) break;
    utf8.remove_suffix(n);
  }
  return utf8;
}

bool is_blank(std::string_view utf8) { return trim_unicode_space(utf8).empty(); }

}  // namespace brindle
