#pragma once
// How long the person at this computer has not used its keyboard or mouse, from the X server's
// screen saver extension.

#include <cstdint>
#include <expected>
#include <string>

namespace brindle {

// Milliseconds since the last input on the display of $DISPLAY; fails without an X display or
// without the extension. Blocks for a round trip to the X server.
std::expected<std::uint64_t, std::string> x11_idle_milliseconds();

}  // namespace brindle
