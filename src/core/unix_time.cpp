/*
 * Reads the system clock, which may jump when it is set, and cuts the time to whole units: 1999 ms
 * counts as 1 second.
 */
#include "core/unix_time.hpp"

#include <chrono>

namespace brindle {

std::uint64_t unix_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() > 0 ? static_cast<std::uint64_t>(seconds.count()) : 0;
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 0;
}

}  // namespace brindle
