#pragma once
// The commands of the work sessions, the desk and the idle probe.

#include "core/command_registry.hpp"

namespace brindle {

void register_work_commands(CommandRegistry& commands);

}  // namespace brindle
