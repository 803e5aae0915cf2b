#pragma once

#include <cstdint>

namespace brindle {

// The system time in whole Unix seconds; 0 for a clock set before 1970.
std::uint64_t unix_now();
// The same in whole Unix milliseconds.
std::uint64_t now_ms();

}  // namespace brindle
