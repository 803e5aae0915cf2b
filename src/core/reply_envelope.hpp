#pragma once
// The text that carries a command's answer to the page.

#include <string>

#include "core/command.hpp"

namespace brindle {

// {"ok":value} or {"err":value} as compact JSON; a checked JSON text goes in as it came.
std::string envelope_text(CommandResult result);

}  // namespace brindle
