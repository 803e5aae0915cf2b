#pragma once
// Standard base64 (A-Z, a-z, 0-9, "+", "/", padded with "="), for keys kept or sent as text.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brindle {

std::string base64_encode(std::span<const unsigned char> bytes);

// The bytes of `text` when it is the one padded encoding of exactly `size` bytes; none for a
// wrong length or padding, a character outside the alphabet or stray bits after the last byte.
std::optional<std::string> base64_decode_exact(std::string_view text, std::size_t size);

}  // namespace brindle
