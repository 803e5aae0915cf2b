#pragma once
// Text measures on UTF-8 that count what a person sees as characters, not bytes.

#include <cstddef>
#include <string_view>

namespace brindle {

// The number of Unicode scalar values (code points) in UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view utf8);

// Empty once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view utf8);

}  // namespace brindle
