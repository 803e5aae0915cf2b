#pragma once
// Clean-up of texts that come from people or files: trimming, ASCII lower-casing and lengths
// counted in characters (Unicode scalar values), on UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace brindle {

// Removes Unicode white space (the White_Space property) from both ends.
std::string trim(std::string_view text);

// Empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view text);
// Holds Unicode white space anywhere; begins with it.
bool contains_white_space(std::string_view text);
bool begins_with_white_space(std::string_view text);
// Lower-cases A to Z only; every other byte stays as it is.
std::string lower_ascii(std::string_view text);

// Same length in bytes and equal after both sides are lower-cased (A to Z only).
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Number of characters (Unicode scalar values) in UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `limit` characters of UTF-8 text (the whole text when it is shorter).
std::string cut_to_chars(std::string_view text, std::size_t limit);

bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD, so bytes
// from outside can go into a message.
std::string valid_utf8(std::string_view text);

}  // namespace brindle
