#pragma once

#include "core/command_registry.hpp"

namespace brindle {

// The companion bridge's commands.
void register_tkh_commands(CommandRegistry& commands);

}  // namespace brindle
